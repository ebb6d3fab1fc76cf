// The one message path: every maker's text is formatted by one rule and
// reaches one sink.
#include "export/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TRecordingSink final : TMessageSink {
  std::vector<std::string> Events;
  void ShowMessage(const std::string &Text) override { Events.push_back(Text); }
  void FormatFailed() override { Events.push_back("<format failed>"); }
};

// A lone surrogate has no narrow form in any locale: the C library refuses
// the format.
const wchar_t kUnencodable[] = {wchar_t(0xD800), 0};

TEST(MessagePath, LongTextStaysWholeAndFailedFormatShowsItself) {
  const std::string Long(100000, 'x');
  EXPECT_EQ(MessageText("%s|%d", Long.c_str(), 42), Long + "|42");
  EXPECT_EQ(MessageText("%ls", kUnencodable), " ... FMT=%ls");

  TRecordingSink Sink;
  Say(Sink, "Volume %d: Enumerating objects ...", 42);
  Say(Sink, "%ls", kUnencodable);
  EXPECT_EQ(Sink.Events, (std::vector<std::string>{"Volume 42: Enumerating objects ...",
                                                   "<format failed>", " ... FMT=%ls"}));
}

// The caller's buffer is cleared for each message, so a prefix or an earlier
// message never leaks into the next one.
TEST(MessagePath, SayVReusesTheBufferFromMessageToMessage) {
  TRecordingSink Sink;
  std::string Buffer = "left over";
  auto SayWith = [&](const char *Format, ...) {
    va_list Args;
    va_start(Args, Format);
    SayV(Sink, Buffer, Format, Args);
    va_end(Args);
  };
  SayWith("first %s", "line");
  SayWith("%d", 2);
  EXPECT_EQ(Sink.Events, (std::vector<std::string>{"first line", "2"}));
}

} // namespace
