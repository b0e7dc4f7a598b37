// The data cipher: keying from Base64 text, the pad, both forms and the call-twice convention.
#include "core/data_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/key_text.h"

namespace tw {
namespace {

std::vector<uint8_t> EncryptBinary(const DataCipher& cipher, const std::string& plain) {
  int n = static_cast<int>(plain.size());
  int needed = cipher.Encrypt(plain.data(), n, nullptr, 0, false);
  std::vector<uint8_t> out(static_cast<size_t>(needed));
  EXPECT_EQ(cipher.Encrypt(plain.data(), n, out.data(), needed, false), 0);
  return out;
}

std::vector<uint8_t> EncryptWithBlowfish(const std::vector<uint8_t>& key, const std::string& plain8) {
  BlowfishCipher bf(key.data(), static_cast<int>(key.size()));
  std::vector<uint8_t> block(plain8.begin(), plain8.end());
  bf.EncryptBlock(block.data());
  return block;
}

// The binary form as its definition reads: pad, then each 8-byte block on its own.
std::vector<uint8_t> EncryptBlockByBlock(const BlowfishCipher& bf, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> blocks = plain;
  uint8_t pad = static_cast<uint8_t>(8 - plain.size() % 8);
  blocks.insert(blocks.end(), pad, pad);
  for (size_t i = 0; i < blocks.size(); i += 8) bf.EncryptBlock(blocks.data() + i);
  return blocks;
}

// Lengths around every block boundary and past the size the text form works through at a time:
// both forms give the bytes of the block-by-block definition, and decrypt back to the input.
TEST(DataCipherTest, BothFormsMatchTheBlockByBlockDefinition) {
  DataCipher cipher{Str("c2VjcmV0a2V5")};
  BlowfishCipher bf(reinterpret_cast<const uint8_t*>("secretkey"), 9);
  std::vector<int> lengths;
  for (int n = 0; n <= 41; ++n) lengths.push_back(n);
  for (int n : {1527, 1528, 1535, 1536, 1537, 3072, 5000}) lengths.push_back(n);
  for (int n : lengths) {
    std::vector<uint8_t> plain(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) plain[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 11 + 3);
    std::vector<uint8_t> expected = EncryptBlockByBlock(bf, plain);

    int size = cipher.Encrypt(plain.data(), n, nullptr, 0, false);
    ASSERT_EQ(size, static_cast<int>(expected.size())) << n;
    std::vector<uint8_t> binary(static_cast<size_t>(size));
    ASSERT_EQ(cipher.Encrypt(plain.data(), n, binary.data(), size, false), 0);
    EXPECT_EQ(binary, expected) << n;

    std::string expectedText(static_cast<size_t>(Base64EncodedLength(size)), '\0');
    Base64Encode(expectedText.data(), expected.data(), size);
    int textSize = cipher.Encrypt(plain.data(), n, nullptr, 0, true);
    ASSERT_EQ(textSize, static_cast<int>(expectedText.size()) + 1) << n;
    std::vector<char> text(static_cast<size_t>(textSize), 'x');
    ASSERT_EQ(cipher.Encrypt(plain.data(), n, text.data(), textSize, true), 0);
    EXPECT_EQ(std::string(text.data()), expectedText) << n;

    for (bool textForm : {false, true}) {
      const void* in = textForm ? static_cast<const void*>(expectedText.data()) : binary.data();
      int inSize = textForm ? static_cast<int>(expectedText.size()) : size;
      ASSERT_EQ(cipher.Decrypt(in, inSize, nullptr, 0, textForm), n) << n;
      std::vector<uint8_t> back(static_cast<size_t>(n) + 1, 0xee);
      ASSERT_EQ(cipher.Decrypt(in, inSize, back.data(), n, textForm), 0) << n;
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin())) << n << " " << textForm;
      EXPECT_EQ(back.back(), 0xee) << n;  // nothing written past the result
    }
  }
}

// Input and output sharing bytes (in place, or shifted either way by a few bytes): both forms give
// what they give into a buffer of their own, also past the size the text form works through at
// a time, where later input is read after earlier output was written.
TEST(DataCipherTest, EncryptingOverItsOwnInput) {
  DataCipher cipher{Str("c2VjcmV0a2V5")};
  for (int n : {5, 16, 1536, 1537, 5000}) {
    std::vector<uint8_t> plain(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) plain[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    for (bool textForm : {false, true}) {
      int size = cipher.Encrypt(plain.data(), n, nullptr, 0, textForm);
      std::vector<uint8_t> expected(static_cast<size_t>(size));
      ASSERT_EQ(cipher.Encrypt(plain.data(), n, expected.data(), size, textForm), 0);
      for (int shift : {0, 3, -3}) {
        // The input at `inAt`, the output at `outAt`, in one buffer.
        size_t inAt = shift < 0 ? static_cast<size_t>(-shift) : 0;
        size_t outAt = shift > 0 ? static_cast<size_t>(shift) : 0;
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + plain.size() + 8, 0);
        std::copy(plain.begin(), plain.end(), buffer.begin() + static_cast<std::ptrdiff_t>(inAt));
        ASSERT_EQ(cipher.Encrypt(buffer.data() + inAt, n, buffer.data() + outAt, size, textForm), 0);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + static_cast<std::ptrdiff_t>(outAt)))
            << n << " bytes, text form " << textForm << ", output " << shift << " bytes after the input";
      }
    }
  }
}

// A binary input that is no whole number of blocks: its last block is decrypted zero-filled, and
// the pad it names counts from the end of the input. The first of the inputs below whose pad
// leaves some bytes is taken, so that the kept bytes are compared too.
TEST(DataCipherTest, PartialLastBlockDecryptsZeroFilled) {
  DataCipher cipher{Str("c2VjcmV0a2V5")};
  BlowfishCipher bf(reinterpret_cast<const uint8_t*>("secretkey"), 9);
  std::vector<uint8_t> input(29), blocks;
  int pad = 0;
  for (int variant = 0; variant < 256 && (pad < 1 || pad > 20); ++variant) {
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 53 + variant);
    blocks = input;
    blocks.resize(32, 0);
    for (size_t i = 0; i < blocks.size(); i += 8) bf.DecryptBlock(blocks.data() + i);
    pad = blocks[28];
  }
  ASSERT_TRUE(pad >= 1 && pad <= 20);
  int expected = 29 - pad;
  ASSERT_EQ(cipher.Decrypt(input.data(), 29, nullptr, 0, false), expected);
  std::vector<uint8_t> out(static_cast<size_t>(expected) + 1, 0xee);
  ASSERT_EQ(cipher.Decrypt(input.data(), 29, out.data(), expected, false), 0);
  EXPECT_TRUE(std::equal(blocks.begin(), blocks.begin() + expected, out.begin()));
  EXPECT_EQ(out.back(), 0xee);
}

TEST(DataCipherTest, KeyIsTheWholeDecodedBuffer) {
  struct Case {
    const char* keyText;
    std::vector<uint8_t> key;
  } cases[] = {
      {"QUJD", {'A', 'B', 'C'}},                   // 4 characters, no "=": 3 bytes
      {"QUJDRA==", {'A', 'B', 'C', 'D', 0, 0}},    // "==" adds two zero bytes
      {"QUJDRA", {'A', 'B', 'C', 'D', 0, 0}},      // implied "=" the same
      {"AAECAwQFBgcICQoLDA0ODw==", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0}},
  };
  for (const Case& c : cases) {
    DataCipher cipher{Str(c.keyText)};
    std::vector<uint8_t> got = EncryptBinary(cipher, "12345678");
    got.resize(8);
    EXPECT_EQ(got, EncryptWithBlowfish(c.key, "12345678")) << c.keyText;
  }
  // And the counted bytes alone are a different key.
  DataCipher padded{Str("QUJDRA==")};
  std::vector<uint8_t> got = EncryptBinary(padded, "12345678");
  got.resize(8);
  EXPECT_NE(got, EncryptWithBlowfish({'A', 'B', 'C', 'D'}, "12345678"));
}

TEST(DataCipherTest, FullBlockGetsAWholeBlockOfPad) {
  DataCipher cipher{Str("c2VjcmV0a2V5")};
  std::vector<uint8_t> out = EncryptBinary(cipher, "ABCDEFGH");
  ASSERT_EQ(out.size(), 16u);
  std::vector<uint8_t> pad(out.begin() + 8, out.end());
  uint8_t decrypted[8];
  int needed = cipher.Decrypt(pad.data(), 8, nullptr, 0, false);
  EXPECT_EQ(needed, 0);  // a block of eight 8s decrypts to nothing
  std::vector<uint8_t> whole(out.begin(), out.end());
  EXPECT_EQ(cipher.Decrypt(whole.data(), 16, nullptr, 0, false), 8);
  EXPECT_EQ(cipher.Decrypt(whole.data(), 16, decrypted, 8, false), 0);
  EXPECT_EQ(std::memcmp(decrypted, "ABCDEFGH", 8), 0);
}

TEST(DataCipherTest, CallTwiceConvention) {
  DataCipher cipher{Str("c2VjcmV0a2V5")};
  const char plain[] = "hello";
  EXPECT_EQ(cipher.Encrypt(plain, 5, nullptr, 0, false), 8);
  EXPECT_EQ(cipher.Encrypt(plain, 5, nullptr, 0, true), 13);  // 12 characters and the zero
  char small[12];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(cipher.Encrypt(plain, 5, small, sizeof small, true), 13);
  for (char c : small) EXPECT_EQ(c, '#');
  char text[13];
  EXPECT_EQ(cipher.Encrypt(plain, 5, text, sizeof text, true), 0);
  EXPECT_EQ(std::strlen(text), 12u);
  EXPECT_EQ(cipher.Decrypt(text, 12, nullptr, 0, true), 5);
  char back[5];
  EXPECT_EQ(cipher.Decrypt(text, 12, back, 4, true), 5);
  EXPECT_EQ(cipher.Decrypt(text, 12, back, 5, true), 0);
  EXPECT_EQ(std::memcmp(back, "hello", 5), 0);
}

TEST(DataCipherTest, TextFormLengths) {
  DataCipher cipher{Str("c2VjcmV0a2V5")};
  struct Case {
    std::string text;
    size_t encryptedLength;
  } cases[] = {{"", 12}, {"abcdef", 12}, {"abcdefg", 24}, {std::string(2000, 'z'), 2680}};
  for (const Case& c : cases) {
    Str encrypted = cipher.EncryptText(c.text.c_str(), static_cast<int>(c.text.size()));
    EXPECT_EQ(static_cast<size_t>(encrypted.Length()), c.encryptedLength) << c.text.size();
    Str back = cipher.DecryptText(encrypted.CStr(), encrypted.Length());
    EXPECT_STREQ(back.CStr(), c.text.c_str());
  }
}

TEST(DataCipherTest, DecryptEdgeInputs) {
  DataCipher cipher{Str("c2VjcmV0a2V5")};
  EXPECT_EQ(cipher.Decrypt("", 0, nullptr, 0, false), 0);
  EXPECT_STREQ(cipher.DecryptText("", 0).CStr(), "");
  EXPECT_STREQ(cipher.DecryptText("not base64!", 11).CStr(), "");
  // A last byte that claims more pad than there are bytes gives nothing.
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 200};
  BlowfishCipher raw(reinterpret_cast<const uint8_t*>("secretkey"), 9);
  raw.EncryptBlock(block);
  EXPECT_EQ(cipher.Decrypt(block, 8, nullptr, 0, false), 0);
}

TEST(DataCipherTest, DecryptedBytesWithoutZeroStayWithinThem) {
  DataCipher cipher{Str("c2VjcmV0a2V5")};
  // Seven bytes and no terminator: the text must be exactly those bytes.
  std::vector<uint8_t> binary = EncryptBinary(cipher, "ABCDEFG");
  std::string text(static_cast<size_t>(Base64EncodedLength(static_cast<int>(binary.size()))), '\0');
  Base64Encode(text.data(), binary.data(), static_cast<int>(binary.size()));
  EXPECT_STREQ(cipher.DecryptText(text.data(), static_cast<int>(text.size())).CStr(), "ABCDEFG");
}

TEST(DataCipherTest, WrongKeyDoesNotRecoverTheText) {
  DataCipher a{Str("c2VjcmV0a2V5")}, b{Str("b3RoZXJrZXk=")};
  Str encrypted = a.EncryptText("some text", 9);
  EXPECT_STRNE(b.DecryptText(encrypted.CStr(), encrypted.Length()).CStr(), "some text");
}

TEST(DataCipherTest, EmptyKeyTextStillEncryptsAndDecrypts) {
  DataCipher cipher{Str("")};
  Str encrypted = cipher.EncryptText("abc", 3);
  EXPECT_EQ(encrypted.Length(), 12);
  EXPECT_STREQ(cipher.DecryptText(encrypted.CStr(), encrypted.Length()).CStr(), "abc");
}

// What a maker is told about a key text, and that it tells the truth: a key said to be no key
// encrypts as the empty key does, and a good one differently.
TEST(DataCipherTest, KeyTextsThatAreNoKeyAreTold) {
  struct Case {
    std::string text;
    KeyTextProblem problem;
  } cases[] = {
      {"c2VjcmV0a2V5", KeyTextProblem::kNone},          // 9 bytes
      {"b3RoZXJrZXk=", KeyTextProblem::kNone},          // 8 bytes and one zero byte
      {"b3RoZXJrZXk", KeyTextProblem::kNone},           // the "=" left out: read the same
      {"AAAAAQ==", KeyTextProblem::kNone},              // zero bytes but one
      {"", KeyTextProblem::kEmpty},
      {"AAAA", KeyTextProblem::kOnlyZeroBytes},
      {"AA==", KeyTextProblem::kOnlyZeroBytes},
      {std::string(104, 'A'), KeyTextProblem::kOnlyZeroBytes},
      {"secretkey", KeyTextProblem::kNotBase64},        // one character too many for a whole byte
      {"not base64!", KeyTextProblem::kNotBase64},
      {"c2VjcmV0a2V5\n", KeyTextProblem::kNotBase64},   // a line break kept from `base64`
      {"b3Ro=ZXJr", KeyTextProblem::kNotBase64},        // a "=" before the end
      {"==", KeyTextProblem::kNotBase64},
      {"c2Vj\xc3\xa9", KeyTextProblem::kNotBase64},      // a character above 127
  };
  const std::string plain = "the same text";
  std::vector<uint8_t> unkeyed = EncryptBinary(DataCipher{Str("")}, plain);
  for (const Case& c : cases) {
    const std::string& text = c.text;
    EXPECT_EQ(CheckKeyText(text.c_str(), static_cast<int>(text.size())), c.problem) << text;
    // A text that is not Base64 keys the cipher with what decodes before its first fault: some
    // bytes, or none at all.
    if (c.problem == KeyTextProblem::kNotBase64) continue;
    bool noKey = c.problem != KeyTextProblem::kNone;
    EXPECT_EQ(EncryptBinary(DataCipher{Str(text.c_str())}, plain) == unkeyed, noKey) << text;
  }
}

}  // namespace
}  // namespace tw
