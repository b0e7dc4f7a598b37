// The score file: loading 10 game modes of 500 rows (twInitHiscores) and logging one score into a
// full table (the safe save included), each beside the floor it is held to: OpenSSL's Blowfish
// decryption of the same bytes plus pugixml parsing of the same plaintext (and, for reference,
// our cipher with tinyxml2), and OpenSSL's Blowfish encryption plus writing of the same bytes
// and their flush to the disk.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <vector>

#include "bench_ratios.h"
#include "core/data_cipher.h"
#include "hiscore_operations.h"

namespace {

using twbench::Time;
using twbench::op::FileBytes;
using twbench::op::kKey;
using twbench::op::Prepare;

void OursLoad(benchmark::State& state) {
  Time(state, twbench::op::OursLoad());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes().size()));
}

void FloorLoadOpensslPugixml(benchmark::State& state) {
  auto run = twbench::op::FloorLoadOpensslPugixml();
  for (auto _ : state) {
    if (!run()) state.SkipWithError("pugixml could not read the score file");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes().size()));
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

void OursLogIntoFullTable(benchmark::State& state) { Time(state, twbench::op::OursLogIntoFullTable()); }

void FloorLogIntoFullTable(benchmark::State& state) { Time(state, twbench::op::FloorLogIntoFullTable()); }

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
