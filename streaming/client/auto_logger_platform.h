#pragma once
// What the client log asks of the platform: the process user and a way to
// open its file that never follows a link planted at the file's name.
#include <cstdint>
#include <cstdio>
#include <string>

struct CClientLogUser {
  std::string userName;
  std::string domainName;
  std::string systemUserID;  // the SID as text; empty where there is none
  int32_t pid = 0;
  int32_t sessionID = 0;
  int32_t gid = 0;
  int32_t uid = 0;  // on Windows the last sub-authority of the SID
};

// Built once per process.
const CClientLogUser& GetClientLogUser();

// Opens path for reading and writing, creating it when it does not exist; an
// existing file is never truncated and a symbolic link is never followed.
// Null on failure.
FILE* OpenClientLogFile(const char* path);
