// The score file: loading 10 game modes of 500 rows (twInitHiscores) and logging one score into a
// full table (the save included), each beside the floor it cannot beat: Blowfish decryption of
// the same bytes plus tinyxml2 parsing of the same plaintext, and Blowfish encryption plus
// writing of the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tinyxml2.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/data_cipher.h"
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
    for (int i = 0; i < 500; ++i) {
      m->LogScore(100000 - i * 7, tw::Str("level=12;time=345"));
    }
  }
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

void FloorLoad(benchmark::State& state) {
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
  for (auto _ : state) {
    int n = plain.Length() + 1;
    int size = m->mCipher->Encrypt(plain.CStr(), n, nullptr, 0, false);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    m->mCipher->Encrypt(plain.CStr(), n, bytes.data(), size, false);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

BENCHMARK(OursLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(OursLogIntoFullTable)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorLogIntoFullTable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
