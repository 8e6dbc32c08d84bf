// The program in console mode with TARNIX_DEVICE_DIR: its camera and audio
// devices are the recording stand-ins, so once a reader asks for NV12
// 320 x 240 the idle animation's frames show up in the camera's files, and
// 'q' still ends the program with exit code 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/camera_fixtures.h"
#include "platform/recording_device_driver.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr auto kRecordingProgramDeadline = std::chrono::seconds(120);

struct ProgramCommit {
  std::vector<std::string> writes;  // hashes of the frames written
  size_t commits = 0;
};

// The camera's successful writes and commits so far.
ProgramCommit ReadCameraCalls(const fs::path& folder) {
  ProgramCommit seen;
  std::ifstream in(folder / "calls.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string seq, time, code, error, size, payload;
    if (!(fields >> seq >> time >> code >> error >> size >> payload) || error != "0") continue;
    if (code == "00222000") seen.writes.push_back(payload);
    if (code == "0022200c") ++seen.commits;
  }
  return seen;
}

}  // namespace

TEST(ServiceProgramRecording, IdleAnimationReachesTheRecordedCamera) {
  std::random_device random;
  const fs::path root = fs::temp_directory_path() / ("tarnix-program-recording-" + std::to_string(random()));
  fs::create_directories(root / "devices" / "camera");
  fs::create_directories(root / "registry");
  fs::create_directories(root / "data");
  // A reader of NV12 320 x 240, written as the checks write it.
  const FrameInfoRecord record = MakeCameraRecord(320, 240, kCameraNV12);
  {
    std::ofstream out(root / "devices" / "camera" / "record.new", std::ios::binary);
    out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
  }
  fs::rename(root / "devices" / "camera" / "record.new", root / "devices" / "camera" / "record");

  // The environment is made before the fork: the child only execs.
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("TARNIX_DEVICE_DIR=", 0) == 0 || entry.rfind("TARNIX_REGISTRY_DIR=", 0) == 0 ||
        entry.rfind("TARNIX_DATA_ROOT=", 0) == 0) {
      continue;
    }
    variables.push_back(entry);
  }
  variables.push_back(std::string(kRecordingDeviceDirVariable) + "=" + (root / "devices").string());
  variables.push_back("TARNIX_REGISTRY_DIR=" + (root / "registry").string());
  variables.push_back("TARNIX_DATA_ROOT=" + (root / "data").string());
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string outputPath = (root / "output.txt").string();
  char program[] = TARNIX_SERVICE_PROGRAM;
  char mode[] = "interactive";
  char* argv[] = {program, mode, nullptr};

  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      dup2(output, STDERR_FILENO);
    }
    close(input[0]);
    close(input[1]);
    execve(program, argv, envp.data());
    _exit(127);
  }
  close(input[0]);
  // Whatever fails below, the program does not outlive the test.
  struct RecordingChildGuard {
    pid_t pid;
    int input;
    fs::path root;
    bool reaped = false;
    ~RecordingChildGuard() {
      close(input);
      if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  } guard{child, input[1], root};
  auto programOutput = [&] {
    std::ifstream in(outputPath);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  // The first commit is the reader's first frame, the rest are animation
  // frames, which differ from one another.
  const fs::path camera = root / "devices" / "camera";
  const auto deadline = std::chrono::steady_clock::now() + kRecordingProgramDeadline;
  ProgramCommit seen;
  for (;;) {
    seen = ReadCameraCalls(camera);
    if (seen.commits >= 5 && std::set<std::string>(seen.writes.begin(), seen.writes.end()).size() >= 3) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no animation in the recorded camera\n"
                                                          << programOutput();
    ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the program ended\n" << programOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const std::string& hash : seen.writes) {
    ASSERT_EQ(hash.size(), 17u);
    EXPECT_EQ(fs::file_size(camera / "frames" / (hash.substr(1) + ".raw")), 320u * 240u * 3u / 2u) << hash;
  }
  // Nothing plays: the microphone's device exists and has taken no bytes.
  EXPECT_TRUE(fs::is_directory(root / "devices" / "audio"));
  EXPECT_FALSE(fs::exists(root / "devices" / "audio" / "stream.raw"));

  ASSERT_EQ(write(input[1], "q", 1), 1);
  int status = -1;
  pid_t done = 0;
  const auto exitDeadline = std::chrono::steady_clock::now() + kRecordingProgramDeadline;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < exitDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(done, child) << "console mode did not end on q\n" << programOutput();
  guard.reaped = true;
  ASSERT_TRUE(WIFEXITED(status)) << programOutput();
  EXPECT_EQ(WEXITSTATUS(status), 0) << programOutput();
}
