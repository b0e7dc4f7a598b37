// The XML parser: documents to trees, lookups, the file source and hostile nesting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/xml_node.h"
#include "core/xml_test_support.h"

namespace tw {
namespace {

using test::DumpDocument;

struct ParseCase {
  const char* name;
  std::string document;
  const char* tree;
};

const ParseCase kParseCases[] = {
    // Declarations, comments and document types stay in the tree as complete tags.
    {"declaration", "<?xml version=\"1.0\"?>\n<hiscore/>", "(?xml version=\"1.0\") (hiscore)"},
    {"comment", "<!-- a note --><a/>", "(!--) (a)"},
    {"comment glued to its word", "<!--note --><a/>", "(!--note) (a)"},
    {"doctype", "<!DOCTYPE html><a/>", "(!DOCTYPE) (a)"},
    // Text is words joined by single spaces; delimiters are words of their own.
    {"whitespace runs", "<a>  one\t\ttwo\n\r\n three  </a>", "(a 'one two three')"},
    {"equals in text", "<a>x=y</a>", "(a 'x = y')"},
    {"greater-than in text", "<a>p>q</a>", "(a 'p > q')"},
    // Exactly five references are decoded; a word that starts with one is never markup.
    {"references", "<a>&lt;b&gt; &amp;&quot;&apos; &#60; &nbsp; &amp</a>", "(a '<b> &\"' &#60; &nbsp; &amp')"},
    {"escaped less-than is text", "<a>&lt;b/&gt;</a>", "(a '<b/>')"},
    // Attribute values: bare, quoted, empty quoted; repeats are all kept.
    {"attribute forms", "<a x=1 y=\"2 3\" z=\"\"/>", "(a x=1 y=\"2 3\" z=\"\")"},
    {"repeated attribute", "<a k=\"1\" k=\"2\"/>", "(a k=\"1\" k=\"2\")"},
    {"attribute without value", "<a x= >t</a>", "(a 't')"},
    {"word without equals is dropped", "<a lone x=\"1\"/>", "(a x=\"1\")"},
    // Empty-element tags in three spellings; an open tag takes what follows as its content.
    {"empty elements", "<r><a/><b /><c d=\"1\"/><e>t</e></r>", "(r (a) (b) (c d=\"1\") (e 't'))"},
    {"unclosed start tag", "<r><a><b/></r>", "(r (a (b)))"},
    // End tags close the innermost element whatever their name; a stray one ends the parse.
    {"wrong end tag", "<a><b></x>text</a>", "(a 'text' (b))"},
    {"stray end tag", "</x><a/>", ""},
    // An end tag that is also written as complete ("</a/>") still ends its element.
    {"complete end tag", "<a></a/><b/>", "(a) (b)"},
    {"complete end tag after a broken one", "<x><y>t</y</x><z/>", "(x (y 't') (z))"},
    {"stray complete end tag", "</x/><a/>", ""},
    // Input that stops early keeps what was read.
    {"ends inside elements", "<a><b>text", "(a (b 'text'))"},
    {"ends inside quoted value", "<a v=\"abc def", "(a v=\"abc def\")"},
    {"ends inside tag", "<a x=\"1\" y", "(a x=\"1\")"},
    {"byte 0xFF", "<a>\xFF</a>", "(a '\xFF')"},
    // Quoted words are never markup, in a tag or in content.
    {"quoted delimiters in values", "<a t=\">\" u=\"<\" v=\"=\"/>", "(a t=\">\" u=\"<\" v=\"=\")"},
    {"quoted less-than in content", "<a>\"<b>\" c</a>", "(a '<b> c')"},
    // An empty quoted word in content is no text and ends nothing; in a tag it ends the tag.
    {"empty quoted word in content", "<a>x \"\" y</a><b/>", "(a 'x y') (b)"},
    {"empty quoted word in tag", "<a \"\" b=\"1\">t</a>", "(a 'b = 1 > t')"},
    {"empty document", "", ""},
};

class ParseTextTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTextTest, GivesTree) {
  XmlNode document;
  document.ParseText(GetParam().document.c_str());
  EXPECT_EQ(DumpDocument(document), GetParam().tree) << GetParam().document;
}

INSTANTIATE_TEST_SUITE_P(Documents, ParseTextTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(XmlLookupTest, FindChildAttributesAndChains) {
  XmlNode document;
  document.ParseText("<?xml version=\"1.0\"?><hiscore><Score/><scores n=\"1\" n=\"2\"/></hiscore>");
  XmlNode* hiscore = document.FindChild("hiscore");
  ASSERT_NE(hiscore, nullptr);
  EXPECT_EQ(hiscore, document.Child(1));
  EXPECT_EQ(FindChild(hiscore, "score"), nullptr);  // case-sensitive
  XmlNode* scores = FindChild(FindChild(&document, "hiscore"), "scores");
  ASSERT_NE(scores, nullptr);
  EXPECT_STREQ(scores->GetAttribute("n").CStr(), "1");
  EXPECT_STREQ(scores->GetAttribute("missing").CStr(), "");
  EXPECT_EQ(FindChild(FindChild(&document, "nothing"), "scores"), nullptr);
}

TEST(XmlLookupTest, NextChildWalksAndSeesChildrenAddedOnTheWay) {
  XmlNode document;
  document.ParseText("<a/><b/>");
  document.BeginChildren();
  Str name;
  XmlNode* child = nullptr;
  std::string seen;
  while (document.NextChild(&name, &child)) {
    seen += name.CStr();
    if (seen == "a") document.AddChild("c");
  }
  EXPECT_EQ(seen, "abc");
  EXPECT_FALSE(document.NextChild(&name, &child));
}

TEST(XmlLookupTest, ParsingTwiceAddsBothDocuments) {
  XmlNode document;
  document.ParseText("<a/>");
  document.ParseText("<b/>");
  EXPECT_EQ(DumpDocument(document), "(a) (b)");
}

// A literal's bytes, zero bytes inside it included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

class XmlFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    std::string path = (std::filesystem::temp_directory_path() / "twxml_test.xml").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void TearDown() override { std::remove((std::filesystem::temp_directory_path() / "twxml_test.xml").string().c_str()); }
};

TEST_F(XmlFileTest, MissingFileLeavesNodeUnchanged) {
  XmlNode document;
  document.ParseText("<a/>");
  document.ParseFile("/no/such/folder/hiscore.xml");
  EXPECT_EQ(DumpDocument(document), "(a)");
}

TEST_F(XmlFileTest, FileSourceGroupsUtf8Sequences) {
  // A lead byte takes the '<' after it into its character, so no tag starts there; the text
  // source reads the same bytes one at a time and does open a tag.
  std::string bytes = "<a>\xC3<b>x</a>";
  XmlNode fromFile;
  fromFile.ParseFile(Write(bytes).c_str());
  EXPECT_EQ(DumpDocument(fromFile), "(a '\xC3<b > x')");
  XmlNode fromText;
  fromText.ParseText(bytes.c_str());
  EXPECT_EQ(DumpDocument(fromText), "(a '\xC3' (b 'x'))");
}

TEST_F(XmlFileTest, FileSourcePushesBackAFourByteCharacter) {
  XmlNode document;
  document.ParseFile(Write("<a>\xF0\x9F\x98\x80x y</a><b v=\"\xE2\x82\xAC\"/>").c_str());
  EXPECT_EQ(DumpDocument(document), "(a '\xF0\x9F\x98\x80x y') (b v=\"\xE2\x82\xAC\")");
}

TEST_F(XmlFileTest, ZeroBytesInAFileAreDropped) {
  // A text cannot hold a zero byte, so the file source leaves them out as it reads.
  const struct {
    std::string bytes;
    const char* tree;
  } cases[] = {
      {Bytes("<a>x\0y z</a>"), "(a 'xy z')"},
      {Bytes("<r><a>\0</a><b/></r>"), "(r (a) (b))"},
      {Bytes("<a>ab\0cd ab\0cd ab\0cd</a>"), "(a 'abcd abcd abcd')"},
      {Bytes("<a v=\"1\0\0\"/\0><b/>"), "(a v=\"1\") (b)"},
  };
  for (const auto& c : cases) {
    XmlNode document;
    document.ParseFile(Write(c.bytes).c_str());
    EXPECT_EQ(DumpDocument(document), c.tree) << c.tree;
  }
}

TEST_F(XmlFileTest, FileReadsAsText) {
  XmlNode document;
  document.ParseFile(Write("<hiscore>\r\n  <language>fr</language>\r\n</hiscore>\r\n").c_str());
  EXPECT_STREQ(FindChild(FindChild(&document, "hiscore"), "language")->GetText().CStr(), "fr");
}

// Levels below `node`, following the last child at each level.
int Depth(const XmlNode& node) {
  int depth = 0;
  const XmlNode* n = &node;
  while (n->ChildCount() > 0) {
    n = n->Child(n->ChildCount() - 1);
    ++depth;
  }
  return depth;
}

TEST(XmlNestingTest, AMillionLevelsAreCutAtTheDepthLimit) {
  const int levels = 1000000;
  std::string text;
  text.reserve(levels * 7 + 16);
  for (int i = 0; i < levels; ++i) text += "<a>";
  text += "deep";
  for (int i = 0; i < levels; ++i) text += "</a>";
  text += "<after/>";
  {
    XmlNode document;
    document.ParseText(text.c_str());
    ASSERT_EQ(document.ChildCount(), 2u);  // the dropped levels' end tags were all matched
    EXPECT_STREQ(document.Child(1)->GetName().CStr(), "after");
    EXPECT_EQ(Depth(*document.Child(0)), kXmlMaxDepth - 1);
    Str written = document.Child(0)->ToText();
    EXPECT_GT(written.Length(), 0);
  }  // and the tree is destroyed without recursion

  XmlNode unclosed;
  std::string open;
  for (int i = 0; i < levels; ++i) open += "<b x=\"1\"/><a>";
  unclosed.ParseText(open.c_str());
  EXPECT_EQ(Depth(unclosed), kXmlMaxDepth);
}

TEST(XmlNestingTest, DeepTreeBuiltInCodeIsDestroyedSafely) {
  auto* root = new XmlNode("root");
  XmlNode* n = root;
  for (int i = 0; i < 1000000; ++i) n = n->AddChild("c");
  delete root;
  SUCCEED();
}

}  // namespace
}  // namespace tw
