// Pooled memory: texts made from shared blocks behave as any Str, outlive their pool and the tree
// that held them, and may end on another thread than the one that made them; the nodes a parse
// makes come from blocks of their own, and trees built in code, parsed into again or destroyed on
// other threads keep working.
#include "core/str_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml_arena.h"
#include "core/xml_node.h"
#include "support/test_thread.h"

namespace tw {
namespace {

std::string TextNumber(int i) { return "text " + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x'); }

// Enough texts to fill several blocks.
std::vector<Str> MakeMany(int count) {
  std::vector<Str> made;
  StrPool pool;
  for (int i = 0; i < count; ++i) {
    std::string text = TextNumber(i);
    made.push_back(pool.Make(text.data(), text.size()));
  }
  return made;  // the pool ends here; its texts go on
}

TEST(StrPoolTest, TextsOutliveThePoolAndChangeLikeAnyOther) {
  std::vector<Str> made = MakeMany(5000);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_STREQ(made[static_cast<size_t>(i)].CStr(), TextNumber(i).c_str());
    EXPECT_EQ(made[static_cast<size_t>(i)].Capacity(), static_cast<int>(TextNumber(i).size()) + 1);
  }
  // A copy shares; a change gives the changed one a record of its own and leaves the copy.
  Str copy = made[7];
  EXPECT_EQ(copy.RefCount(), 2);
  made[7] += Str(" more");
  EXPECT_STREQ(made[7].CStr(), (TextNumber(7) + " more").c_str());
  EXPECT_STREQ(copy.CStr(), TextNumber(7).c_str());
  // Changed in place when it is the only holder.
  made[9].Erase(0, 5);
  EXPECT_STREQ(made[9].CStr(), TextNumber(9).substr(5).c_str());
  // Released out of the order they were made in: every other one first, then the rest backwards.
  for (size_t i = 0; i < made.size(); i += 2) made[i] = Str();
  for (size_t i = made.size(); i-- > 0;) made[i] = Str();
  EXPECT_STREQ(copy.CStr(), TextNumber(7).c_str());
}

TEST(StrPoolTest, LongTextsAndTextsWithoutMemory) {
  StrPool pool;
  std::string longText(StrPool::kLargestPooled + 1, 'y');
  Str made = pool.Make(longText.data(), longText.size());
  EXPECT_EQ(made.CStr(), longText);
  Str empty = pool.Make("", 0);
  EXPECT_TRUE(empty.HasRecord());
  EXPECT_EQ(empty.Length(), 0);

  // A fresh pool has no block yet: when that allocation fails the text is empty, and the next
  // one is made as usual.
  StrPool fresh;
  Str::FailAllocationForTesting(1);
  Str lost = fresh.Make("abc", 3);
  Str::FailAllocationForTesting(0);
  EXPECT_FALSE(lost.HasRecord());
  EXPECT_STREQ(fresh.Make("abc", 3).CStr(), "abc");
}

TEST(StrPoolTest, TextsOfOneBlockEndOnTwoThreadsAtOnce) {
  for (int round = 0; round < 20; ++round) {
    std::vector<Str> made = MakeMany(3000);
    std::vector<Str> theirs(made.begin() + 1500, made.end());
    made.resize(1500);
    test::TestThread other([&theirs] { theirs.clear(); });
    made.clear();
    other.Join();
  }
}

TEST(StrPoolTest, ParsedTextsOutliveTheirDocument) {
  Str name, value, text;
  {
    XmlNode document;
    document.ParseText("<hiscore><score name=\"Ann &amp; Bob\" rank=\"1\"/><message>all is well</message></hiscore>");
    XmlNode* score = FindChild(FindChild(&document, "hiscore"), "score");
    ASSERT_NE(score, nullptr);
    name = score->Attribute(0).name;
    value = score->GetAttribute("name");
    text = FindChild(FindChild(&document, "hiscore"), "message")->GetText();
  }
  EXPECT_STREQ(name.CStr(), "name");
  EXPECT_STREQ(value.CStr(), "Ann & Bob");
  EXPECT_STREQ(text.CStr(), "all is well");
}

std::string ManyScores(int count) {
  std::string text = "<scores>";
  for (int i = 0; i < count; ++i) text += "<score rank=\"" + std::to_string(i) + "\" name=\"n" + std::to_string(i) + "\"/>";
  return text + "</scores>";
}

TEST(XmlArenaTest, ParsedTreesGrowInCodeAndByParsingAgain) {
  auto* document = new XmlNode();
  document->ParseText(ManyScores(2000).c_str());  // several blocks of nodes
  XmlNode* scores = document->FindChild("scores");
  ASSERT_NE(scores, nullptr);
  ASSERT_EQ(scores->ChildCount(), 2000u);
  // Built in code, after the parse: from the heap, beside the parsed nodes.
  XmlNode* added = scores->AddChild("score");
  for (int i = 0; i < 20; ++i) added->SetAttribute(("a" + std::to_string(i)).c_str(), i);
  // Parsed into a parsed node: that parse's own blocks, and its attribute list grows past the
  // room the first parse gave it.
  scores->Child(5)->ParseText("<extra x=\"1\"/>");
  for (int i = 0; i < 20; ++i) scores->Child(5)->SetAttribute(("b" + std::to_string(i)).c_str(), i);
  EXPECT_STREQ(scores->Child(1999)->GetAttribute("name").CStr(), "n1999");
  EXPECT_STREQ(added->GetAttribute("a19").CStr(), "19");
  EXPECT_STREQ(scores->Child(5)->GetAttribute("b19").CStr(), "19");
  EXPECT_STREQ(scores->Child(5)->GetAttribute("rank").CStr(), "5");
  EXPECT_NE(scores->Child(5)->FindChild("extra"), nullptr);
  delete document;
}

TEST(XmlArenaTest, TreesParsedOnOneThreadAreDestroyedOnAnother) {
  const std::string text = ManyScores(500);
  for (int round = 0; round < 10; ++round) {
    auto* theirs = new XmlNode();
    theirs->ParseText(text.c_str());
    test::TestThread other([theirs] { delete theirs; });
    XmlNode mine;
    mine.ParseText(text.c_str());
    EXPECT_EQ(FindChild(&mine, "scores")->ChildCount(), 500u);
    other.Join();
  }
}

// A node that builds a second tree as it is parsed: each element read into it is copied, with an
// attribute, into `mOther`. The name is copied as text, not shared: texts that share a record
// stay on one thread.
class CopyingNode : public XmlNode {
 public:
  explicit CopyingNode(XmlNode* other) : mOther(other) {}
  XmlNode* OnElement(const Str& name) override {
    mOther->AddChild(name.CStr())->SetAttribute("copied", 1);
    return XmlNode::OnElement(name);
  }

 private:
  XmlNode* mOther;
};

// Only the tree being parsed takes from the parse's blocks: the second tree's nodes and
// attribute lists come from the heap, so the two share no block, and each may die on a thread
// of its own.
TEST(XmlArenaTest, OnlyTheTreeBeingParsedTakesFromTheParse) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "<score rank=\"" + std::to_string(i) + "\"/>";
  for (int round = 0; round < 3; ++round) {
    auto* other = new XmlNode();
    auto* parsed = new CopyingNode(other);
    parsed->ParseText(text.c_str());
    ASSERT_EQ(parsed->ChildCount(), 300u);
    ASSERT_EQ(other->ChildCount(), 300u);
    for (size_t i = 0; i < 300; ++i) {
      EXPECT_TRUE(XmlArena::Carved(parsed->Child(i))) << i;
      EXPECT_TRUE(XmlArena::Carved(&parsed->Child(i)->Attribute(0))) << i;
      EXPECT_FALSE(XmlArena::Carved(other->Child(i))) << i;
      EXPECT_FALSE(XmlArena::Carved(&other->Child(i)->Attribute(0))) << i;
    }
    test::TestThread elsewhere([other] { delete other; });
    delete parsed;
    elsewhere.Join();
  }
}

}  // namespace
}  // namespace tw
