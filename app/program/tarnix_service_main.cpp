// TarnixService: the service, its console mode ("interactive") and its
// installer ("install").
#include "app/program/program_images.h"
#include "app/service_shell.h"
#include "platform/recording_device_driver.h"

int main(int argc, char** argv) {
  RegisterProgramImages();
  // With TARNIX_DEVICE_DIR set, the camera and audio devices are stand-ins
  // that record every call into that folder; without it a Windows machine
  // uses its real drivers.
  InstallRecordingDevicesFromEnvironment();
  return ProgramMain(argc, argv);
}
