// The XML writer: exact layout, escaping, quoted flags, indentation, growth and round trips.
#include <gtest/gtest.h>

#include <string>

#include "core/xml_node.h"
#include "core/xml_test_support.h"

namespace tw {
namespace {

// Each case builds on a node named "a" and checks the exact text. Every attribute sits on its own
// line, four spaces deeper than its tag, and the closing > follows the last attribute. Children go
// four spaces deeper per level, and end tags always have a line of their own. Writing twice checks
// that ToText leaves nothing behind between calls.
TEST(XmlWriterTest, LayoutTable) {
  struct Case {
    const char* name;
    void (*build)(XmlNode*);
    const char* text;
  } cases[] = {
      {"bare element", [](XmlNode*) {}, "<a>\n</a>\n"},
      {"attributes only",
       [](XmlNode* n) {
         n->SetAttribute("x", "1");
         // An int value is written as decimal digits inside quotes.
         n->SetAttribute("y", 2);
       },
       "<a\n    x=\"1\"\n    y=\"2\">\n</a>\n"},
      {"the six-line example",
       [](XmlNode* n) {
         n->SetAttribute("name", "Ann");
         n->AddChild("row")->SetAttribute("score", 500);
       },
       "<a\n    name=\"Ann\">\n    <row\n        score=\"500\">\n    </row>\n</a>\n"},
      {"grandchildren",
       [](XmlNode* n) { n->AddChild("b")->AddChild("c")->SetAttribute("k", "v"); },
       "<a>\n    <b>\n        <c\n            k=\"v\">\n        </c>\n    </b>\n</a>\n"},
      {"escaped attribute",
       [](XmlNode* n) { n->SetAttribute("t", "<\"'&>=\xE9\t"); },
       "<a\n    t=\"&lt;&quot;&apos;&amp;&gt;=\xE9\t\">\n</a>\n"},
      {"set twice keeps the first place",
       [](XmlNode* n) {
         // Setting x again replaces its value in place, so x stays before y.
         n->SetAttribute("x", "1");
         n->SetAttribute("y", "2");
         n->SetAttribute("x", "3");
       },
       "<a\n    x=\"3\"\n    y=\"2\">\n</a>\n"},
  };
  for (const Case& c : cases) {
    XmlNode node("a");
    c.build(&node);
    EXPECT_STREQ(node.ToText().CStr(), c.text) << c.name;
    EXPECT_STREQ(node.ToText().CStr(), c.text) << c.name << " (written twice)";
  }
}

TEST(XmlWriterTest, ParsedTextAndBareAttributes) {
  XmlNode document;
  // Parsed text is written unindented on a line of its own and escaped again. A value parsed bare
  // is written without quotes.
  document.ParseText("<a v=bare w=\"q\">five &lt;&amp;&gt;&quot;&apos; = \xC3\xA9</a>");
  EXPECT_STREQ(document.Child(0)->ToText().CStr(),
               "<a\n    v=bare\n    w=\"q\">\nfive &lt;&amp;&gt;&quot;&apos; = \xC3\xA9\n</a>\n");
}

// Only < > " ' & are replaced; =, high bytes and newlines pass through unchanged.
TEST(XmlWriterTest, XmlEscapeTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"plain", "plain"}, {"a<b>c", "a&lt;b&gt;c"}, {"\"'&", "&quot;&apos;&amp;"}, {"=\x80\n", "=\x80\n"}};
  for (const Case& c : cases) EXPECT_STREQ(XmlEscape(c.in).CStr(), c.out);
}

TEST(XmlWriterTest, GrowsPastTheFirstBuffer) {
  XmlNode root("scores");
  std::string expected = "<scores>\n";
  for (int i = 0; i < 200; ++i) {
    XmlNode* row = root.AddChild("score");
    row->SetAttribute("rank", i);
    expected += "    <score\n        rank=\"" + std::to_string(i) + "\">\n    </score>\n";
  }
  expected += "</scores>\n";
  // The expected text must pass 4096 bytes for the writer to have to grow its buffer.
  ASSERT_GT(expected.size(), 4096u);
  EXPECT_EQ(std::string(root.ToText().CStr()), expected);
}

TEST(XmlWriterTest, RoundTripKeepsNamesValuesFlagsAndText) {
  XmlNode original("hiscore");
  original.SetAttribute("game", "My <Game> & \"Co\"");
  XmlNode* scores = original.AddChild("scores");
  for (int i = 0; i < 3; ++i) {
    XmlNode* s = scores->AddChild("score");
    // The double space, = and ' would be reshaped if read as content. Inside a quoted value they
    // must survive the trip.
    s->SetAttribute("name", ("Ann  " + std::to_string(i)).c_str());
    s->SetAttribute("data", "a=b c'd");
  }
  // An empty quoted value must come back quoted and empty.
  original.AddChild("empty")->SetAttribute("v", "");

  XmlNode document;
  document.ParseText(original.ToText().CStr());
  ASSERT_EQ(document.ChildCount(), 1u);
  // Dump compares names, values, quoted flags and text. The next check shows that writing the
  // parsed tree gives the same text again.
  EXPECT_EQ(test::Dump(*document.Child(0)), test::Dump(original));
  EXPECT_STREQ(document.Child(0)->ToText().CStr(), original.ToText().CStr());
}

// Content text is split into words and = becomes a word of its own, so the trip yields "a b = c"
// rather than the original spacing.
TEST(XmlWriterTest, TextComesBackNormalised) {
  XmlNode document;
  document.ParseText("<m>a   b=c</m>");
  XmlNode again;
  again.ParseText(document.Child(0)->ToText().CStr());
  EXPECT_STREQ(again.Child(0)->GetText().CStr(), "a b = c");
}

}  // namespace
}  // namespace tw
