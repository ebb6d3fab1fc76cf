// Text helpers: printf into strings, in-place edits, hexadecimal text.
#include "os/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Text, HexTextAndParseHex) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x10};
  char out[64];
  EXPECT_STREQ(HexText(bytes, 3, out, sizeof out), "0x00AB10");
  EXPECT_STREQ(HexText(bytes, 0, out, sizeof out), "0x0");
  EXPECT_STREQ(HexText(bytes, -2, out, sizeof out), "0x0");
  EXPECT_STREQ(HexText(bytes, 3, out, 7), "0x00AB") << "cut to whole bytes";
  unsigned char key[16];
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<unsigned char>(0xF0 + i);
  char keyText[35];
  EXPECT_STREQ(HexText(key, 16, keyText, sizeof keyText), "0xF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");

  struct Case {
    const char *text;
    uint32_t value;
  } const cases[] = {
      {"0x1A2b", 0x1A2B},
      {"1A2b", 0x1A2B},
      {"123456789", 0x12345678},
      {"0xFFFFFFFF", 0xFFFFFFFF},
      {"0X12", 0x112},
      {"", 0},
      {"0x", 0},
      {"g", 16},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ParseHex(c.text), c.value) << c.text;
}

TEST(Text, FormatIntoNeverCutsAndReusesItsText) {
  std::string Out;
  const std::string Path(5000, 'p');
  FormatInto(Out, "Cannot create Export volume dir: %s", Path.c_str());
  EXPECT_EQ(Out, "Cannot create Export volume dir: " + Path);
  FormatInto(Out, "V=%d", 7);
  EXPECT_EQ(Out, "V=7");
}

TEST(Text, OneLineTextTurnsLineBreaksAndTabsIntoBlanks) {
  struct Case {
    const char *in, *out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      // PostgreSQL's text for a lost server: a line, then a tab-indented one.
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated "
       "abnormally\n",
       "server closed the connection unexpectedly  This probably means the server terminated "
       "abnormally"},
      {"one\r\ntwo\rthree\tfour", "one  two three four"},
      {"\tleading", " leading"},
      {"ends\r\n\t\n", "ends"},
      {"\n\r\t", ""},
      {"keeps  blanks ", "keeps  blanks "},
  };
  for (const Case &c : cases) {
    std::string text = c.in;
    OneLineText(text);
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(text.find_first_of("\r\n\t"), std::string::npos);
  }
}

} // namespace
