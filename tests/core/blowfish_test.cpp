// Blowfish against the published known-answer vectors (the ECB table and the variable-key table).
#include "core/blowfish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tw {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The published vectors hold for the plain key schedule and, where the processor can run it, for
// the variant built for its wider instruction set.
class BlowfishVectorsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    BlowfishCipher::AllowProcessorSpecificCode(GetParam());
    if (!GetParam()) {
      ASSERT_FALSE(BlowfishCipher::UsesProcessorSpecificCode());
    }
  }
  void TearDown() override { BlowfishCipher::AllowProcessorSpecificCode(true); }
};

INSTANTIATE_TEST_SUITE_P(KeySchedules, BlowfishVectorsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ProcessorSpecific" : "Plain");
                         });

TEST_P(BlowfishVectorsTest, PublishedVectors) {
  std::ifstream file(TW_TESTDATA_DIR "/blowfish_ecb_vectors.txt");
  ASSERT_TRUE(file.is_open());
  std::string line;
  int rows = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key, plain, cipher;
    fields >> key >> plain >> cipher;
    std::vector<uint8_t> k = FromHex(key), p = FromHex(plain), c = FromHex(cipher);
    ASSERT_EQ(p.size(), 8u);
    BlowfishCipher bf(k.data(), static_cast<int>(k.size()));
    std::vector<uint8_t> block = p;
    bf.EncryptBlock(block.data());
    EXPECT_EQ(block, c) << line;
    bf.DecryptBlock(block.data());
    EXPECT_EQ(block, p) << line;
    // The same row five times over, through the path that takes several blocks at once.
    std::vector<uint8_t> run, expected;
    for (int i = 0; i < 5; ++i) run.insert(run.end(), p.begin(), p.end());
    for (int i = 0; i < 5; ++i) expected.insert(expected.end(), c.begin(), c.end());
    bf.EncryptBlocks(run.data(), run.data(), 5);
    EXPECT_EQ(run, expected) << line;
    bf.DecryptBlocks(run.data(), run.data(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::equal(p.begin(), p.end(), run.begin() + 8 * i)) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 58);  // the whole file was read: 34 ECB rows and 24 variable-key rows
}

// Runs of every length around the four-block grouping give the bytes of one block at a time,
// whether written in place or to another buffer.
TEST(BlowfishTest, RunsOfBlocksMatchOneBlockAtATime) {
  const uint8_t key[] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a};
  BlowfishCipher bf(key, sizeof key);
  for (size_t count = 0; count <= 13; ++count) {
    std::vector<uint8_t> plain(8 * count);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 37 + count);
    std::vector<uint8_t> expected = plain;
    for (size_t b = 0; b < count; ++b) bf.EncryptBlock(expected.data() + 8 * b);

    std::vector<uint8_t> inPlace = plain, apart(plain.size() + 1, 0xee);
    bf.EncryptBlocks(inPlace.data(), inPlace.data(), count);
    bf.EncryptBlocks(plain.data(), apart.data(), count);
    EXPECT_EQ(inPlace, expected) << count;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), apart.begin())) << count;
    EXPECT_EQ(apart.back(), 0xee) << count;  // nothing written past the run

    std::vector<uint8_t> back(plain.size());
    bf.DecryptBlocks(inPlace.data(), back.data(), count);
    bf.DecryptBlocks(inPlace.data(), inPlace.data(), count);
    EXPECT_EQ(back, plain) << count;
    EXPECT_EQ(inPlace, plain) << count;
  }
}

TEST(BlowfishTest, OnlyTheFirst72KeyBytesCount) {
  std::vector<uint8_t> key(72, 0x5a);
  std::vector<uint8_t> longer = key;
  longer.push_back(0x01);
  longer.push_back(0x02);
  BlowfishCipher a(key.data(), 72), b(longer.data(), static_cast<int>(longer.size()));
  uint8_t x[8] = {1, 2, 3, 4, 5, 6, 7, 8}, y[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  a.EncryptBlock(x);
  b.EncryptBlock(y);
  EXPECT_EQ(0, memcmp(x, y, 8));
}

TEST(BlowfishTest, EmptyKeyActsAsAnAllZeroKey) {
  const uint8_t zeros[8] = {};
  BlowfishCipher empty(nullptr, 0), zero(zeros, 8);
  uint8_t x[8] = {9, 8, 7, 6, 5, 4, 3, 2}, y[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  empty.EncryptBlock(x);
  zero.EncryptBlock(y);
  EXPECT_EQ(0, memcmp(x, y, 8));
}

}  // namespace
}  // namespace tw
