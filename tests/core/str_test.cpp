// Str: the three empties, sharing and copy on write, capacities, Erase, Compare and Format.
#include "core/str.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

// The three empties differ inside: a default Str holds no record, "" gets a record of capacity 1
// (only the terminator), and nullptr gets a 16-byte record. The loop checks that all three still
// read, measure and compare as the same empty text.
TEST(StrTest, ThreeKindsOfEmptyAreAlike) {
  Str none;
  Str fromEmpty("");
  Str fromNull(nullptr);
  EXPECT_FALSE(none.HasRecord());
  EXPECT_EQ(fromEmpty.Capacity(), 1);
  EXPECT_EQ(fromNull.Capacity(), 16);
  const Str* all[] = {&none, &fromEmpty, &fromNull};
  for (const Str* a : all) {
    EXPECT_EQ(a->Length(), 0);
    EXPECT_STREQ(a->CStr(), "");
    for (const Str* b : all) EXPECT_EQ(a->Compare(*b), 0);
  }
}

// CharAt answers 0 for any index outside the text, negative ones included, so callers may probe
// past either end without a range check.
TEST(StrTest, CharAtOutsideTheTextIsZero) {
  Str empty;
  Str abc("abc");
  EXPECT_EQ(empty.CharAt(0), 0);
  EXPECT_EQ(abc.CharAt(-1), 0);
  EXPECT_EQ(abc.CharAt(3), 0);
  EXPECT_EQ(abc.CharAt(2), 'c');
}

TEST(StrTest, TextConstructorMakesExactDuplicate) {
  Str s("hello");
  // Capacity counts the terminating zero: "hello" is five bytes plus one, six.
  EXPECT_EQ(s.Capacity(), 6);
  EXPECT_EQ(s.RefCount(), 1);
}

TEST(StrTest, AppendToACopyLeavesTheOriginal) {
  Str a("abc");
  {
    // Copying shares the record and raises its count to 2. The append below gives b a record of
    // its own and drops a's count back to 1.
    Str b = a;
    EXPECT_EQ(a.RefCount(), 2);
    b += Str("def");
    EXPECT_STREQ(a.CStr(), "abc");
    EXPECT_STREQ(b.CStr(), "abcdef");
    EXPECT_EQ(b.RefCount(), 1);
    EXPECT_EQ(a.RefCount(), 1);
  }
  EXPECT_EQ(a.RefCount(), 1);
}

// Trace: "ab" has capacity 3. "abc" needs 4 and gets the 16-byte minimum. Adding twelve more makes
// 15 characters plus the zero, 16, which fits. One more needs 17 and gets exactly 17, with no
// doubling.
TEST(StrTest, AppendGrowsExactlyButNeverBelowSixteen) {
  Str s("ab");
  s += Str("c");  // needs 4 bytes: a new 16-byte buffer
  EXPECT_EQ(s.Capacity(), 16);
  s += Str("0123456789AB");  // 16 bytes needed: fits
  EXPECT_EQ(s.Capacity(), 16);
  s += Str("x");  // 17 needed: exactly 17
  EXPECT_EQ(s.Capacity(), 17);
  EXPECT_STREQ(s.CStr(), "abc0123456789ABx");
}

// FailAllocationForTesting(n) makes the nth allocation of the coming change fail, and 0 turns that
// off. Each case checks that a failed append or erase leaves the text, and any sharer, reading
// "abc".
TEST(StrTest, ChangesThatCannotAllocateKeepTheText) {
  const Str tail(std::string(40, 'x').c_str());
  struct Case {
    const char* what;
    bool shared;
    int failing;  // which allocation of the change fails
    bool erase;
  } cases[] = {
      {"append, the larger buffer", false, 1, false},
      {"append to a shared text, its private copy", true, 1, false},
      {"append to a shared text, the larger buffer", true, 2, false},
      {"erase in a shared text, its private copy", true, 1, true},
  };
  for (const Case& c : cases) {
    Str text("abc");
    Str other = c.shared ? text : Str();
    Str::FailAllocationForTesting(c.failing);
    if (c.erase) {
      text.Erase(0, 1);
    } else {
      text += tail;
    }
    // Turned off before the checks and the next case's constructions, which would otherwise hit
    // the failure.
    Str::FailAllocationForTesting(0);
    EXPECT_STREQ(text.CStr(), "abc") << c.what;
    if (c.shared) {
      EXPECT_STREQ(other.CStr(), "abc") << c.what;
    }
  }
}

// The source is the target itself, or a sharer of its record, so the appended bytes have to be
// read before the target changes.
TEST(StrTest, AppendToItself) {
  Str s("abc");
  s += s;
  EXPECT_STREQ(s.CStr(), "abcabc");
  Str t("xyz");
  Str u = t;
  t += u;
  EXPECT_STREQ(t.CStr(), "xyzxyz");
  EXPECT_STREQ(u.CStr(), "xyz");
}

TEST(StrTest, AppendingEmptyToEmptyStaysEmpty) {
  Str s;
  s += Str();
  EXPECT_EQ(s.Length(), 0);
  EXPECT_STREQ(s.CStr(), "");
}

TEST(StrTest, PlusBuildsNewTextsWithoutTouchingOperands) {
  Str a("ab");
  Str b("cd");
  // "abcd" needs 5 bytes and so gets the 16 minimum; further down, 40 q's plus "r" need 42 and get
  // exactly that.
  Str c = a + b;
  EXPECT_STREQ(c.CStr(), "abcd");
  EXPECT_EQ(c.Capacity(), 16);
  EXPECT_STREQ(a.CStr(), "ab");
  Str d = a + 'z';
  EXPECT_STREQ(d.CStr(), "abz");
  EXPECT_STREQ((a + '\0').CStr(), "ab");
  std::string longText(40, 'q');
  EXPECT_EQ((Str(longText.c_str()) + Str("r")).Capacity(), 42);
}

// Reserve(5) is within the shared record's 7 bytes and leaves it shared. Reserve(100) must grow,
// so b gets its own 100-byte record and a's count falls to 1. On an empty Str a request of 3 still
// gets 16.
TEST(StrTest, ReserveNeverCopiesASharedRecordThatIsBigEnough) {
  Str a("abcdef");
  Str b = a;
  b.Reserve(5);
  EXPECT_EQ(a.RefCount(), 2);
  b.Reserve(100);
  EXPECT_EQ(b.Capacity(), 100);
  EXPECT_STREQ(b.CStr(), "abcdef");
  EXPECT_EQ(a.RefCount(), 1);
  Str c;
  c.Reserve(3);
  EXPECT_EQ(c.Capacity(), 16);
}

// A negative count erases to the end, and a position at or past the length changes nothing. A
// count reaching the end stops there. Capacity is the same after every case.
TEST(StrTest, EraseCases) {
  struct Case {
    int position, count;
    const char* expected;
  } cases[] = {
      {2, -1, "ab"}, {1, 2, "adef"}, {6, 1, "abcdef"}, {7, 1, "abcdef"}, {0, 6, ""}, {4, 2, "abcd"},
  };
  for (const Case& c : cases) {
    Str s("abcdef");
    int capacity = s.Capacity();
    s.Erase(c.position, c.count);
    EXPECT_STREQ(s.CStr(), c.expected) << c.position << "," << c.count;
    EXPECT_EQ(s.Capacity(), capacity);
  }
}

TEST(StrTest, EraseOnASharedTextLeavesTheOthers) {
  Str a("abcdef");
  Str b = a;
  b.Erase(0, 3);
  EXPECT_STREQ(a.CStr(), "abcdef");
  EXPECT_STREQ(b.CStr(), "def");
}

// In these cases Compare gives only -1, 0 or 1. A prefix sorts first, 'A' before 'a', and byte
// 0xE9 after 'z', so bytes compare as unsigned.
TEST(StrTest, CompareCases) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"a", "b", -1},   {"b", "a", 1},       {"abc", "ab", 1}, {"ab", "abc", -1},
      {"A", "a", -1},   {"\xE9t\xE9", "z", 1}, {"same", "same", 0}, {"", "x", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(c.a).Compare(Str(c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(Str(c.a) < Str(c.b), c.expected == -1);
  }
  EXPECT_EQ(Str("x").Compare(Str()), 1);
  EXPECT_EQ(Str().Compare(Str("x")), -1);
}

TEST(StrTest, SelfAssignmentKeepsTextAndCount) {
  Str s("abc");
  Str& same = s;
  // Assigning a Str to itself must neither release its record nor count it twice.
  s = same;
  EXPECT_STREQ(s.CStr(), "abc");
  EXPECT_EQ(s.RefCount(), 1);
}

TEST(StrTest, AssignFromOwnBufferIsSafe) {
  Str s("abcdef");
  // The source points into s's own buffer, so its bytes are needed before the old buffer goes.
  // "cdef" then gets an exact 5-byte record.
  s = s.CStr() + 2;
  EXPECT_STREQ(s.CStr(), "cdef");
  EXPECT_EQ(s.Capacity(), 5);
}

TEST(StrTest, FormatReplacesTheTextAndLeavesSharersAlone) {
  Str a("old");
  Str b = a;
  // Format writes into a private record sized to its output, 4 bytes for "-42", leaving a's shared
  // "old" untouched.
  b.Format("%d", -42);
  EXPECT_STREQ(b.CStr(), "-42");
  EXPECT_EQ(b.Capacity(), 4);
  EXPECT_STREQ(a.CStr(), "old");
}

// Output past 4095 characters is dropped rather than grown into.
TEST(StrTest, FormatCutsLongOutputAt4095Bytes) {
  std::string big(5000, 'x');
  Str s;
  s.Format("%s", big.c_str());
  EXPECT_EQ(s.Length(), 4095);
}

}  // namespace
}  // namespace tw
