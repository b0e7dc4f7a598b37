// The request log line as text and as JSON: the text line as it always was, the JSON object with
// the same fields, valid however odd the values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/log.h"

namespace hiscore {
namespace {

RequestLogLine Line() {
  RequestLogLine line;
  line.address = "127.0.0.1";
  line.method = "GET";
  line.path = "/go/hiscore";
  line.summary = "client=203.0.113.9 action=get game=" + LogValue("a \"b\"\\c=d\n\xe9") + " type=Easy";
  line.status = 200;
  line.bytes = 1234;
  line.milliseconds = 2.345;
  line.note = "refused: wrong password for account \"x\"\\ \x01 \xff";
  return line;
}

TEST(LogFormatTest, TextLine) {
  EXPECT_EQ(RequestLogText(Line(), LogFormat::kText),
            "127.0.0.1 GET /go/hiscore client=203.0.113.9 action=get game=a\\x20\"b\"\\x5cc=d\\x0a\\xe9 type=Easy 200 "
            "bytes=1234 2.3ms refused: wrong password for account \"x\"\\ \\x01 \xff");
  RequestLogLine bare = Line();
  bare.summary.clear();
  EXPECT_EQ(RequestLogText(bare, LogFormat::kText).substr(0, 30), "127.0.0.1 GET /go/hiscore 200 ");
}

// A database's message may run over several lines (libpq's does, one per host it tried): the
// entry stays one line.
TEST(LogFormatTest, AMessageOverSeveralLinesIsOneLine) {
  const struct {
    const char* note;
    const char* shown;
  } kCases[] = {
      {"storage error: connection to server at \"127.0.0.1\", port 5 failed: Connection refused\n"
       "\tIs the server running on that host and accepting TCP/IP connections?\n",
       "storage error: connection to server at \"127.0.0.1\", port 5 failed: Connection refused; Is the server "
       "running on that host and accepting TCP/IP connections?"},
      {"a\r\nb\n\nc", "a; b; c"},
      {"\nstarts with a break", "starts with a break"},
  };
  for (const auto& c : kCases) {
    RequestLogLine line = Line();
    line.note = c.note;
    std::string text = RequestLogText(line, LogFormat::kText);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find("ms ") + 3), c.shown);
  }
}

TEST(LogFormatTest, JsonLineHasTheSameFields) {
  std::string text = RequestLogText(Line(), LogFormat::kJson);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
  nlohmann::json object = nlohmann::json::parse(text);
  EXPECT_EQ(object["address"], "127.0.0.1");
  EXPECT_EQ(object["method"], "GET");
  EXPECT_EQ(object["path"], "/go/hiscore");
  EXPECT_EQ(object["client"], "203.0.113.9");
  EXPECT_EQ(object["action"], "get");
  EXPECT_EQ(object["game"], "a\\x20\"b\"\\x5cc=d\\x0a\\xe9") << "the value the text line shows";
  EXPECT_EQ(object["type"], "Easy");
  EXPECT_EQ(object["status"], 200);
  EXPECT_EQ(object["bytes"], 1234);
  EXPECT_DOUBLE_EQ(object["ms"].get<double>(), 2.3);
  // A control byte is escaped, a byte that is not UTF-8 replaced: the line stays valid JSON.
  EXPECT_EQ(object["note"], "refused: wrong password for account \"x\"\\ \x01 \xef\xbf\xbd");
}

}  // namespace
}  // namespace hiscore
