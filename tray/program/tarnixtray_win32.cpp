/*
 * Entry point of the windowed tray; TrayMain's result becomes the exit code.
 */
#include <windows.h>

#include "tray/tray_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand) {
  return TrayMain(instance, previousInstance, commandLine, showCommand);
}
