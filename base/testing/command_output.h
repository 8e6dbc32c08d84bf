#pragma once
// Runs a shell command from a POSIX test and collects its standard output,
// for tests that check our bytes against a public tool.
#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CCommandOutput {
  std::string text;
  // The exit status; -1 when the command could not start or did not exit.
  int status = -1;

  bool Succeeded() const { return status == 0; }
};

inline CCommandOutput RunCommandOutput(const std::string& command) {
  CCommandOutput output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.text.append(buffer, got);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) output.status = WEXITSTATUS(status);
  return output;
}
