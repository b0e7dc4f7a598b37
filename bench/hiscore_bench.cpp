// The score file: loading 10 game modes of 500 rows (twInitHiscores) and logging one score into a
// full table (the safe save included), each beside the floor it is held to: OpenSSL's Blowfish
// decryption of the same bytes plus pugixml parsing of the same plaintext (and, for reference,
// our cipher with tinyxml2), and OpenSSL's Blowfish encryption plus writing of the same bytes
// and their flush to the disk.
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <stdlib.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/data_cipher.h"
#include "bench_ratios.h"
#include "core/base64.h"
#include "core/guid.h"
#include "hiscore/hiscore_manager.h"

namespace {

const char kKey[] = "c2VjcmV0a2V5";
const char kGame[] = "Bench Game";

std::unique_ptr<tw::HiscoreManager> Load() {
  return std::unique_ptr<tw::HiscoreManager>(tw::HiscoreManager::Create(tw::Str(kGame), tw::Str(kKey), tw::Str("1.0")));
}

void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  char folder[] = "/tmp/twbench.XXXXXX";
  setenv("XDG_DATA_HOME", mkdtemp(folder), 1);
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

std::vector<uint8_t> FileBytes() {
  std::ifstream in(Load()->ScoreFilePath().CStr(), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void OursLoad(benchmark::State& state) {
  Prepare();
  for (auto _ : state) benchmark::DoNotOptimize(Load());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes().size()));
}

// The cipher's key as OpenSSL takes it: the whole decoded buffer of the key text.
BF_KEY OpensslKey() {
  std::vector<uint8_t> key(static_cast<size_t>(tw::Base64DecodedCapacity(sizeof kKey - 1)));
  tw::Base64Decode(key.data(), kKey, sizeof kKey - 1);
  BF_KEY k;
  BF_set_key(&k, static_cast<int>(key.size()), key.data());
  return k;
}

void FloorLoadOpensslPugixml(benchmark::State& state) {
  Prepare();
  std::vector<uint8_t> bytes = FileBytes();
  BF_KEY key = OpensslKey();
  size_t body = bytes.size() - 8;
  for (auto _ : state) {
    std::vector<char> plain(body + 1, '\0');
    auto* out = reinterpret_cast<uint8_t*>(plain.data());
    for (size_t i = 0; i < body; i += 8) BF_ecb_encrypt(bytes.data() + i, out + i, &key, BF_DECRYPT);
    size_t text = body - static_cast<uint8_t>(plain[body - 1]) - 1;  // without the pad and the zero byte
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer_inplace(plain.data(), text);
    if (!parsed) state.SkipWithError(parsed.description());
    benchmark::DoNotOptimize(document.child("score"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void FloorLoadOursTinyxml2(benchmark::State& state) {
  Prepare();
  std::vector<uint8_t> bytes = FileBytes();
  tw::DataCipher cipher{tw::Str(kKey)};
  int body = static_cast<int>(bytes.size()) - 8;
  for (auto _ : state) {
    int size = cipher.Decrypt(bytes.data(), body, nullptr, 0, false);
    std::vector<char> plain(static_cast<size_t>(size) + 1, '\0');
    cipher.Decrypt(bytes.data(), body, plain.data(), size, false);
    tinyxml2::XMLDocument document;
    document.Parse(plain.data());
    benchmark::DoNotOptimize(document.FirstChildElement("score"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void OursLogIntoFullTable(benchmark::State& state) {
  Prepare();
  auto m = Load();
  m->SetProperty(tw::HiscoreProperty::PlayerName, tw::Str("Bench Player"));
  m->SetProperty(tw::HiscoreProperty::GameMode, tw::Str("Mode 3"));
  for (auto _ : state) m->LogScore(99999, tw::Str("new"));
}

void FloorLogIntoFullTable(benchmark::State& state) {
  Prepare();
  auto m = Load();
  tw::Str plain = m->ScoreFilePlaintext();
  std::string path = std::string(m->ScoreFilePath().CStr()) + ".floor";
  BF_KEY key = OpensslKey();
  for (auto _ : state) {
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
  }
}

}  // namespace

BENCHMARK(OursLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorLoadOpensslPugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorLoadOursTinyxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(OursLogIntoFullTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FloorLogIntoFullTable)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return twbench::RunWithRatios(
      argc, argv,
      {{"OursLoad", "FloorLoadOpensslPugixml", "goal: time at most 1.0x", false},
       {"OursLoad", "FloorLoadOursTinyxml2", "reference: our cipher and tinyxml2", false},
       {"OursLogIntoFullTable", "FloorLogIntoFullTable", "goal: time at most 1.2x, flush included", true}});
}
