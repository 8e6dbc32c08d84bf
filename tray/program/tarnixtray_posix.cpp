/*
 * Entry point of the console tray; TrayConsoleMain's result becomes the exit code.
 */
#include "tray/tray_posix.h"

int main(int argc, char** argv) { return TrayConsoleMain(argc, argv); }
