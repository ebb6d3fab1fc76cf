// Text helpers: printf into strings, in-place edits, hexadecimal text.
#include "os/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// HexText writes "0x" and two uppercase digits per byte, and writes "0x0" for a zero or negative
// length. With room for 7 characters only two bytes fit: "0x" and 4 digits use 6, plus the
// terminator, and a third byte would need 9.
TEST(Text, HexTextAndParseHex) {
  const unsigned char Bytes[] = {0x00, 0xAB, 0x10};
  char Out[64];
  EXPECT_STREQ(HexText(Bytes, 3, Out, sizeof Out), "0x00AB10");
  EXPECT_STREQ(HexText(Bytes, 0, Out, sizeof Out), "0x0");
  EXPECT_STREQ(HexText(Bytes, -2, Out, sizeof Out), "0x0");
  EXPECT_STREQ(HexText(Bytes, 3, Out, 7), "0x00AB") << "cut to whole bytes";
  unsigned char Key[16];
  for (int I = 0; I < 16; ++I)
    Key[I] = static_cast<unsigned char>(0xF0 + I);
  // 35 is 2 for "0x", 32 digits for 16 bytes, and 1 for the terminator.
  char KeyText[35];
  EXPECT_STREQ(HexText(Key, 16, KeyText, sizeof KeyText), "0xF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");

  // ParseHex skips a lowercase "0x" and reads at most eight digits, so "123456789" gives
  // 0x12345678. As the "0X12" and "g" rows show, an uppercase prefix is not skipped the same way
  // and characters outside hex are not rejected.
  struct Case {
    const char *Text;
    uint32_t Value;
  } const Cases[] = {
      {"0x1A2b", 0x1A2B},
      {"1A2b", 0x1A2B},
      {"123456789", 0x12345678},
      {"0xFFFFFFFF", 0xFFFFFFFF},
      {"0X12", 0x112},
      {"", 0},
      {"0x", 0},
      {"g", 16},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(ParseHex(C.Text), C.Value) << C.Text;
}

// The 5000-character path comes out whole, so FormatInto grows the string as needed. The second
// call replaces the first text rather than appending to it.
TEST(Text, FormatIntoNeverCutsAndReusesItsText) {
  std::string Out;
  const std::string Path(5000, 'p');
  FormatInto(Out, "Cannot create Export volume dir: %s", Path.c_str());
  EXPECT_EQ(Out, "Cannot create Export volume dir: " + Path);
  FormatInto(Out, "V=%d", 7);
  EXPECT_EQ(Out, "V=7");
}

// Each CR, LF or tab becomes one blank, so "one\r\ntwo" gets two blanks. Trailing break characters
// are dropped ("ends\r\n\t\n" gives "ends"), but blanks already in the text, even at the end, are
// kept.
TEST(Text, OneLineTextTurnsLineBreaksAndTabsIntoBlanks) {
  struct Case {
    const char *In, *Out;
  };
  const Case Cases[] = {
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
  for (const Case &C : Cases) {
    std::string Text = C.In;
    OneLineText(Text);
    EXPECT_EQ(Text, C.Out) << C.In;
    EXPECT_EQ(Text.find_first_of("\r\n\t"), std::string::npos);
  }
}

} // namespace
