// The score file of 10 game modes of 500 rows: loading it (twInitHiscores) beside its floor of
// OpenSSL's Blowfish decryption plus pugixml parsing of the same bytes, and logging one score
// into a full table (the safe save included) beside its floor of OpenSSL's Blowfish encryption
// plus writing and flushing the same bytes; as hiscore_bench times them and instruction_counts
// counts them. The file lives in a temporary data folder, removed at exit.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <stdlib.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "operation.h"
#include "core/base64.h"
#include "core/guid.h"
#include "hiscore/hiscore_manager.h"

namespace twbench::op {

inline constexpr char kKey[] = "c2VjcmV0a2V5";
inline constexpr char kGame[] = "Bench Game";

inline std::unique_ptr<tw::HiscoreManager> Load() {
  return std::unique_ptr<tw::HiscoreManager>(tw::HiscoreManager::Create(tw::Str(kGame), tw::Str(kKey), tw::Str("1.0")));
}

// The data folder the score files are written in, for this process only.
class DataFolder {
 public:
  DataFolder() {
    char folder[] = "/tmp/twbench.XXXXXX";
    if (!mkdtemp(folder)) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    mPath = folder;
    setenv("XDG_DATA_HOME", folder, 1);
  }
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

 private:
  std::string mPath;
};

// Writes the full score file once per process.
inline void Prepare() {
  static DataFolder folder;
  static bool done = false;
  if (done) return;
  done = true;
  auto m = Load();
  m->SetProperty(tw::HiscoreProperty::PlayerName, tw::Str("Bench Player"));
  for (int mode = 0; mode < 10; ++mode) {
    m->SetProperty(tw::HiscoreProperty::GameMode, tw::Str(("Mode " + std::to_string(mode)).c_str()));
    // The rows LogScore would rank, scores falling, added without a save each.
    m->LogScore(100000, tw::Str("level=12;time=345"));
    std::vector<tw::ScoreRow>& rows = m->mLocalTables[m->mGameMode]->rows;
    for (int i = 1; i < 500; ++i) {
      tw::ScoreRow row = rows.front();
      row.rank = i + 1;
      row.score = 100000 - i * 7;
      row.guid = tw::NewGuidText();
      rows.push_back(row);
    }
  }
  m->SaveScoreFile();
}

inline std::vector<uint8_t> FileBytes() {
  std::ifstream in(Load()->ScoreFilePath().CStr(), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The cipher's key as OpenSSL takes it: the whole decoded buffer of the key text.
inline BF_KEY OpensslKey() {
  std::vector<uint8_t> key(static_cast<size_t>(tw::Base64DecodedCapacity(sizeof kKey - 1)));
  tw::Base64Decode(key.data(), kKey, sizeof kKey - 1);
  BF_KEY k;
  BF_set_key(&k, static_cast<int>(key.size()), key.data());
  return k;
}

inline auto OursLoad() {
  Prepare();
  return [] { benchmark::DoNotOptimize(Load()); };
}

// Returns whether pugixml read the text.
inline auto FloorLoadOpensslPugixml() {
  Prepare();
  return [bytes = FileBytes(), key = OpensslKey()] {
    size_t body = bytes.size() - 8;
    std::vector<char> plain(body + 1, '\0');
    auto* out = reinterpret_cast<uint8_t*>(plain.data());
    for (size_t i = 0; i < body; i += 8) BF_ecb_encrypt(bytes.data() + i, out + i, &key, BF_DECRYPT);
    size_t text = body - static_cast<uint8_t>(plain[body - 1]) - 1;  // without the pad and the zero byte
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer_inplace(plain.data(), text);
    benchmark::DoNotOptimize(document.child("score"));
    return static_cast<bool>(parsed);
  };
}

inline auto OursLogIntoFullTable() {
  Prepare();
  auto m = Load();
  m->SetProperty(tw::HiscoreProperty::PlayerName, tw::Str("Bench Player"));
  m->SetProperty(tw::HiscoreProperty::GameMode, tw::Str("Mode 3"));
  return [m = std::move(m)] { m->LogScore(99999, tw::Str("new")); };
}

inline auto FloorLogIntoFullTable() {
  Prepare();
  auto m = Load();
  std::string path = std::string(m->ScoreFilePath().CStr()) + ".floor";
  return [plain = m->ScoreFilePlaintext(), path, key = OpensslKey()] {
    size_t n = std::strlen(plain.CStr()) + 1;
    size_t pad = 8 - n % 8;
    std::vector<uint8_t> bytes(n + pad, static_cast<uint8_t>(pad));
    std::memcpy(bytes.data(), plain.CStr(), n);
    for (size_t i = 0; i < bytes.size(); i += 8) BF_ecb_encrypt(bytes.data() + i, bytes.data() + i, &key, BF_ENCRYPT);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    fsync(fileno(f));
    std::fclose(f);
  };
}

}  // namespace twbench::op
