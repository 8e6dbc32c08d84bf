#pragma once
// A public tool's answers kept for one whole test run. The encoder runs and
// reference decodes the decoder's tests ask ffmpeg for are the same in the
// ASan, TSan and optimised builds, and several tests ask for the same
// stream; each answer costs a process and up to seconds of processor time.
// scripts/test.sh points TARNIX_TEST_CACHE at one empty folder for all its
// builds; without it every command runs.
//
// An answer is found by the command's text with every file it names
// replaced by the MD5 of that file's bytes, so it is reused only for the
// same input bytes, whatever scratch folder they lie in. A command that
// writes a file names it as `outputFile`: the file is kept beside the
// answer and written back on reuse. Only successful runs are kept.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "base/testing/command_output.h"
#include "base/text/md5_hash.h"

inline std::string DigestHex(CMD5Hash& hash) {
  uint8_t digest[16];
  hash.Final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// The command with each path naming a regular file (a run of characters from
// a '/' to a blank, quote, ':', '=' or ',') replaced by its bytes' MD5, and
// `outputFile` by a fixed word; "" when a named file cannot be read.
inline std::string CachedCommandKey(const std::string& command, const std::string& outputFile) {
  std::string key;
  size_t i = 0;
  while (i < command.size()) {
    if (command[i] != '/') {
      key += command[i++];
      continue;
    }
    size_t end = command.find_first_of(" \t'\":=,", i);
    if (end == std::string::npos) end = command.size();
    const std::string path = command.substr(i, end - i);
    std::error_code error;
    if (!outputFile.empty() && path == outputFile) {
      key += "<output>";
    } else if (std::filesystem::is_regular_file(path, error)) {
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) return std::string();
      CMD5Hash hash;
      hash.UpdateBytes(bytes.data(), bytes.size());
      key += "<file " + std::to_string(bytes.size()) + " " + DigestHex(hash) + ">";
    } else {
      key += path;
    }
    i = end;
  }
  CMD5Hash hash;
  hash.UpdateBytes(key.data(), key.size());
  return DigestHex(hash);
}

// A name beside `to` that no other writer uses: the test shards run as
// processes of their own, side by side.
inline std::filesystem::path PartFileName(const std::filesystem::path& to) {
  static std::atomic<uint32_t> serial{0};
  std::filesystem::path part = to;
  part += ".part" + std::to_string(getpid()) + "_" + std::to_string(serial++);
  return part;
}

// Puts `from` in place as `to` without a reader ever seeing half a file: a
// copy under a name of its own, then a rename.
inline bool PlaceFileWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::filesystem::path part = PartFileName(to);
  std::error_code error;
  std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, error);
  if (!error) std::filesystem::rename(part, to, error);
  if (error) std::filesystem::remove(part, error);
  return !error;
}

inline bool WriteFileWhole(const std::filesystem::path& to, const std::string& text) {
  const std::filesystem::path part = PartFileName(to);
  bool written = false;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    written = out.good();
  }
  std::error_code error;
  if (written) std::filesystem::rename(part, to, error);
  if (!written || error) std::filesystem::remove(part, error);
  return written && !error;
}

inline CCommandOutput RunCachedCommand(const std::string& command, const std::string& outputFile = "") {
  const char* folder = std::getenv("TARNIX_TEST_CACHE");
  const std::string key = folder != nullptr && folder[0] != '\0' ? CachedCommandKey(command, outputFile) : "";
  if (key.empty()) return RunCommandOutput(command);
  const std::filesystem::path base = std::filesystem::path(folder) / key;
  std::filesystem::path textFile = base, dataFile = base;
  textFile += ".out";
  dataFile += ".file";
  std::error_code error;
  if (std::filesystem::is_regular_file(textFile, error) &&
      (outputFile.empty() || PlaceFileWhole(dataFile, outputFile))) {
    std::ifstream in(textFile, std::ios::binary);
    CCommandOutput output;
    output.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    output.status = 0;
    return output;
  }
  const CCommandOutput output = RunCommandOutput(command);
  if (output.Succeeded()) {
    std::filesystem::create_directories(folder, error);
    // The data first: an answer whose text is there always has its file.
    if (outputFile.empty() || PlaceFileWhole(outputFile, dataFile)) WriteFileWhole(textFile, output.text);
  }
  return output;
}
