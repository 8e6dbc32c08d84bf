/*
 * Stamps lines of level 2 and up with the clock time and a prefix, then hands them to a target
 * logger, while the other calls are forwarded as they come. Each call first reads its own counted
 * reference from the shared slot, so the target outlives the call even if the slot changes
 * meanwhile.
 */
#include "base/logging/timestamped_logger.h"

#include "base/text/string_builder.h"
#include "base/time/time_base.h"

CTimestampedLogger::CTimestampedLogger(const CCountedPtr<CRelayLogger>& target, int32_t style)
    : mTarget(target), mStyle(style) {}

const char* CTimestampedLogger::Prefix(int32_t style, LogLevel level) {
  static const char* const kPrefixes[3][6] = {
      {"", "", "", "", "", ""},
      {"", "", "", "", "WARNING: ", "ERROR: "},
      {"", "", "V: ", "I: ", "WARNING: ", "ERROR: "},
  };
  // Checked before indexing: level 9 yields an empty prefix, and its line still goes out with the
  // time.
  if (style < 0 || style > 2 || level < 0 || level > 5) return "";
  return kPrefixes[style][level];
}

int32_t CTimestampedLogger::Log(const char* function, LogLevel level, const char* text,
                                int32_t length) {
  CCountedPtr<CRelayLogger> target = mTarget.Read();
  if (!target) return length;
  // Leaves before the length checks, so raw text keeps its line ends and even a zero or negative
  // length reaches the target.
  if (level == 0 || level == 1) return target->Log(function, level, text, length);
  if (length <= 0) return length;
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  if (length == 0) return 0;
  CStringBuilder line;
  PrintClockTime(line, UTimeBase::Now(), false);
  line << ": " << Prefix(mStyle, level);
  line.Append(text, length);
  LogText(target, function, level, line);
  // Counts the stripped text without time and prefix: "disk full\r\n" passed with 11 returns 9.
  return length;
}

CCountedPtr<CRelayLogger> CTimestampedLogger::OpenDumpLogger(int32_t channel, const char* name,
                                                             bool flag1, bool flag2) {
  CCountedPtr<CRelayLogger> target = mTarget.Read();
  // The qualified name runs the base version; a plain call would enter this override again without
  // end.
  if (!target) return CRelayLogger::OpenDumpLogger(channel, name, flag1, flag2);
  return target->OpenDumpLogger(channel, name, flag1, flag2);
}

void CTimestampedLogger::Flush() {
  CCountedPtr<CRelayLogger> target = mTarget.Read();
  if (target) target->Flush();
}

void CTimestampedLogger::ReportProgrammingError() {
  CCountedPtr<CRelayLogger> target = mTarget.Read();
  if (target) target->ReportProgrammingError();
}

int32_t CTimestampedLogger::ReadLogText(char* buffer, int32_t size) {
  CCountedPtr<CRelayLogger> target = mTarget.Read();
  if (!target) return CRelayLogger::ReadLogText(buffer, size);
  return target->ReadLogText(buffer, size);
}

int32_t CTimestampedLogger::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) {
  CCountedPtr<CRelayLogger> target = mTarget.Read();
  if (!target) return CRelayLogger::GetLogSocket(out, which);
  return target->GetLogSocket(out, which);
}
