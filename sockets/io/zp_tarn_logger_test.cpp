#include "sockets/io/zp_tarn_logger.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sockets/core/data_socket.h"

namespace {

// Keeps the level and the text of every message.
class CMessageSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Message {
    spdlog::level::level_enum level;
    std::string text;
  };
  std::vector<Message> messages;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    messages.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

// The application logger as the program makes it, writing into a stream.
struct AppLogger {
  std::ostringstream stream;
  std::shared_ptr<CMessageSink> messages = std::make_shared<CMessageSink>();
  std::shared_ptr<spdlog::logger> logger;

  AppLogger() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
    logger = std::make_shared<spdlog::logger>(kApplicationLoggerName,
                                              spdlog::sinks_init_list{sink, messages});
    logger->set_pattern(kApplicationLogPattern);
    logger->set_level(spdlog::level::trace);
  }
};

}  // namespace

TEST(ZPTarnLogger, WritesLinesWithTheApplicationPattern) {
  AppLogger app;
  CCountedPtr<ZPTarnLogger> tarn(new ZPTarnLogger(app.logger));
  const std::string text = "Session {} started {0}";
  EXPECT_EQ(tarn->Log("F", kLogInfo, text.c_str(), static_cast<int32_t>(text.size())),
            static_cast<int32_t>(text.size()));
  // "[hh:mm:ss:mmm] " and the text as it was, then the line end.
  const std::string out = app.stream.str();
  const std::string shape = "[00:00:00:000] ";
  ASSERT_GT(out.size(), shape.size()) << out;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0') {
      EXPECT_TRUE(out[i] >= '0' && out[i] <= '9') << out;
    } else {
      EXPECT_EQ(out[i], shape[i]) << out;
    }
  }
  const std::string rest = out.substr(shape.size());
  EXPECT_TRUE(rest == text + "\n" || rest == text + "\r\n") << out;
}

TEST(ZPTarnLogger, MapsLevelsAndReadsNoFurtherThanTheLength) {
  using spdlog::level::level_enum;
  struct Case {
    LogLevel level;
    const char* text;  // may hold a NUL
    int32_t length;
    bool logged;
    level_enum mapped;
    std::string shown;
  } cases[] = {
      {kLogRaw, "raw", 3, false, spdlog::level::off, ""},
      {kLogVerbose, "v", 1, true, spdlog::level::debug, "v"},
      {kLogInfo, "i", 1, true, spdlog::level::info, "i"},
      {kLogWarning, "w", 1, true, spdlog::level::warn, "w"},
      {kLogError, "e", 1, true, spdlog::level::err, "e"},
      {0, "zero", 4, true, spdlog::level::err, "zero"},
      {6, "six", 3, true, spdlog::level::err, "six"},
      {kLogInfo, "abcdef", 3, true, spdlog::level::info, "abc"},
      {kLogInfo, "ab\0cd", 5, true, spdlog::level::info, "ab"},
      {kLogInfo, nullptr, 4, false, spdlog::level::off, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown + " at " + std::to_string(c.level));
    AppLogger app;
    CCountedPtr<ZPTarnLogger> tarn(new ZPTarnLogger(app.logger));
    EXPECT_EQ(tarn->Log("F", c.level, c.text, c.length), c.length);
    if (!c.logged) {
      EXPECT_TRUE(app.messages->messages.empty());
      continue;
    }
    ASSERT_EQ(app.messages->messages.size(), 1u);
    EXPECT_EQ(app.messages->messages[0].level, c.mapped);
    EXPECT_EQ(app.messages->messages[0].text, c.shown);
  }

  // A text of exactly its length, with no NUL behind it.
  AppLogger app;
  CCountedPtr<ZPTarnLogger> tarn(new ZPTarnLogger(app.logger));
  std::unique_ptr<char[]> exact(new char[3]{'x', 'y', 'z'});
  EXPECT_EQ(tarn->Log("F", kLogInfo, exact.get(), 3), 3);
  ASSERT_EQ(app.messages->messages.size(), 1u);
  EXPECT_EQ(app.messages->messages[0].text, "xyz");
}

TEST(ZPTarnLogger, WithoutAnApplicationLoggerOnlyMeasures) {
  CCountedPtr<ZPTarnLogger> tarn(new ZPTarnLogger(nullptr));
  EXPECT_EQ(tarn->Log("F", kLogError, "lost", 4), 4);
  CCountedPtr<CDataSocket> socket;
  EXPECT_EQ(tarn->GetLogSocket(&socket, 0), -1);
  EXPECT_EQ(tarn->ReadLogText(nullptr, 0), 0);
  EXPECT_EQ(tarn->OpenDumpLogger(1, "dump", true, true), nullptr);
}
