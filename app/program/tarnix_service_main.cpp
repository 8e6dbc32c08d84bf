// TarnixService: the service, its console mode ("interactive") and its
// installer ("install").
#include "app/service_shell.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
