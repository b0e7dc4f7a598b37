// Base64: block sizes, padding, the decoder's counts and text outside its contract.
#include "core/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tw {
namespace {

// The output is sized by Base64EncodedLength and prefilled with '?', so a position the encoder
// skips shows in the comparison, and the returned count must equal that length.
std::string Encode(const std::string& bytes) {
  std::string out(static_cast<size_t>(Base64EncodedLength(static_cast<int>(bytes.size()))), '?');
  int n = Base64Encode(out.data(), reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  EXPECT_EQ(n, static_cast<int>(out.size()));
  return out;
}

struct Decoded {
  int count;
  std::vector<uint8_t> written;  // every byte of the capacity
};

// Decodes into exactly Base64DecodedCapacity bytes prefilled with 0xAA, and keeps every one of
// them, so a test sees what the decoder writes past its count, e.g. "Zg==" leaves f, 0, 0 rather
// than f, 0xAA, 0xAA.
Decoded Decode(const std::string& text) {
  int capacity = Base64DecodedCapacity(static_cast<int>(text.size()));
  // One guard byte past the capacity catches a write beyond it.
  std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1, 0xAA);
  int count = Base64Decode(out.data(), text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(out.back(), 0xAA) << "wrote past the capacity for " << text;
  out.pop_back();
  return {count, out};
}

TEST(Base64Test, EncodeTable) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.in), c.out);
}

TEST(Base64Test, EncodedLength) {
  EXPECT_EQ(Base64EncodedLength(0), 0);
  EXPECT_EQ(Base64EncodedLength(1), 4);
  EXPECT_EQ(Base64EncodedLength(3), 4);
  EXPECT_EQ(Base64EncodedLength(4), 8);
}

// The count is the decoded length, but each group of four characters writes three bytes, with
// zeroes where padding stood.
TEST(Base64Test, DecodeCountsAndWrittenBytes) {
  struct Case {
    const char* text;
    int count;
    std::vector<uint8_t> written;
  } cases[] = {
      {"", 0, {}},
      {"Zm9v", 3, {'f', 'o', 'o'}},
      {"Zm8=", 2, {'f', 'o', 0}},
      {"Zg==", 1, {'f', 0, 0}},
      {"Zm8", 2, {'f', 'o', 0}},           // a missing "=" counts as written
      {"Zg", 1, {'f', 0, 0}},
      {"Zm9vYg==", 4, {'f', 'o', 'o', 'b', 0, 0}},
      {"Zg=A", 3, {'f', 0, 0}},            // c3 pad with c4 not: nothing subtracted
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.text);
    EXPECT_EQ(d.count, c.count) << c.text;
    EXPECT_EQ(d.written, c.written) << c.text;
  }
}

// The capacity is three bytes per group of four characters, a short last group counting whole: 24
// gives 18 and 3 gives 3. Sixteen bytes encode to 24 characters, whose capacity of 18 exceeds the
// count by the two padded bytes.
TEST(Base64Test, CapacityCountsWholeGroups) {
  EXPECT_EQ(Base64DecodedCapacity(24), 18);
  EXPECT_EQ(Base64DecodedCapacity(3), 3);
  EXPECT_EQ(Base64DecodedCapacity(0), 0);
  std::string sixteen(16, 'x');
  std::string text = Encode(sixteen);
  ASSERT_EQ(text.size(), 24u);
  EXPECT_EQ(Decode(text).count, 16);
}

// The texts hold a character outside the alphabet, non-ASCII bytes, a pad in the first or second
// place, and a trailing control byte; each decodes to a count of 0 and stays within the capacity.
TEST(Base64Test, TextOutsideTheContractDecodesToNothing) {
  const char* cases[] = {"Zm9v!m9v", "Zm9v\xC3\xA9m9", "=m9v", "Z=9v", "Zm9vZm9v\x7f"};
  for (const char* text : cases) {
    std::string t(text);
    int capacity = Base64DecodedCapacity(static_cast<int>(t.size()));
    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1, 0xAA);
    EXPECT_EQ(Base64Decode(out.data(), t.data(), static_cast<int>(t.size())), 0) << text;
    EXPECT_EQ(out.back(), 0xAA) << "wrote past the capacity for " << text;
  }
}

TEST(Base64Test, RoundTripsEveryLength) {
  std::string bytes;
  // Lengths 0 to 69 cover every remainder modulo 3 many times over; the byte n * 37 + 11 varies
  // widely, and n = 4 gives 159, a byte with the high bit set.
  for (int n = 0; n < 70; ++n) {
    Decoded d = Decode(Encode(bytes));
    ASSERT_EQ(d.count, n);
    // At n = 0 both buffers are empty and their data() may be null, which memcmp does not accept
    // even for zero bytes; only the first n bytes of the capacity are compared.
    if (n > 0) {
      EXPECT_EQ(std::memcmp(d.written.data(), bytes.data(), bytes.size()), 0);
    }
    bytes += static_cast<char>(n * 37 + 11);
  }
}

}  // namespace
}  // namespace tw
