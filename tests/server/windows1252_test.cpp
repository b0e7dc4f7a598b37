// The game's windows-1252 bytes shown as text, a typed name found among them, and case folded.
#include <gtest/gtest.h>

#include <string>

#include "base/windows1252.h"

namespace hiscore {
namespace {

TEST(Windows1252Test, BytesShowAsTheCharactersWindowsGivesThem) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"\x8Cuvre", "\xC5\x92uvre"},                                     // Œuvre
      {"\x80uroGamer", "\xE2\x82\xAC" "uroGamer"},                     // €uroGamer
      {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},             // curly quotes
      {"Jos\xE9", "Jos\xC3\xA9"},                                       // the Latin-1 half as it is
      {"\x9F\xFF", "\xC5\xB8\xC3\xBF"},                                 // Ÿÿ
      {"a\x81" "b\x9D", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},               // undefined: U+FFFD
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Windows1252ToUtf8(c.bytes), c.text) << c.bytes;
    std::string back;
    // Every defined byte comes back from what it showed as.
    if (std::string(c.text).find("\xEF\xBF\xBD") == std::string::npos) {
      ASSERT_TRUE(Utf8ToWindows1252(c.text, &back)) << c.text;
      EXPECT_EQ(back, c.bytes);
    }
  }
}

TEST(Windows1252Test, TextWithoutAByteIsRefused) {
  std::string bytes;
  for (const char* text : {"\xE2\x82", "\xC3(", "\xE6\x9D\x8E", "\xC2\x81", "\xED\xA0\x80", "\xC0\xAF", "\xF0\x9F\x98\x80"}) {
    EXPECT_FALSE(Utf8ToWindows1252(text, &bytes)) << text;
  }
}

TEST(Windows1252Test, CapitalsFoldToSmallLetters) {
  EXPECT_EQ(FoldWindows1252Case("ANN Jos\xC9 \x8C\x8A\x8E\x9F \xD7\xDE\xDF"), "ann jos\xE9 \x9C\x9A\x9E\xFF \xD7\xFE\xDF");
  EXPECT_EQ(FoldWindows1252Case("already small 123"), "already small 123");
}

}  // namespace
}  // namespace hiscore
