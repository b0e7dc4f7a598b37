// XML: parsing a 500-entry score-list reply and walking every attribute, ours beside pugixml and
// tinyxml2 on the same text, and writing the same tree with ToText.
#include <benchmark/benchmark.h>

#include "bench_ratios.h"
#include "core/xml_node.h"
#include "xml_operations.h"

namespace {

using twbench::Time;
using twbench::op::Reply;

// Each of the three parse benchmarks counts the whole reply text once per iteration, so their byte
// rates are measured on the same input and can be compared directly.
void OursParseAndWalk(benchmark::State& state) {
  Time(state, twbench::op::OursParseAndWalk());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Reply().size()));
}

void Tinyxml2ParseAndWalk(benchmark::State& state) {
  Time(state, twbench::op::Tinyxml2ParseAndWalk());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Reply().size()));
}

void PugixmlParseAndWalk(benchmark::State& state) {
  Time(state, twbench::op::PugixmlParseAndWalk());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Reply().size()));
}

// The reply is parsed once, outside the timed loop, so only ToText of the hiscore element is
// timed. The byte count still uses the whole reply, its declaration line included.
void OursWrite(benchmark::State& state) {
  tw::XmlNode document;
  document.ParseText(Reply().c_str());
  // The text from ScoreListReply has hiscore as its root element, so this lookup finds it.
  tw::XmlNode* hiscore = document.FindChild("hiscore");
  for (auto _ : state) benchmark::DoNotOptimize(hiscore->ToText());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Reply().size()));
}

}  // namespace

BENCHMARK(OursParseAndWalk);
BENCHMARK(PugixmlParseAndWalk);
BENCHMARK(Tinyxml2ParseAndWalk);
BENCHMARK(OursWrite);

int main(int argc, char** argv) {
  // Each entry names two benchmarks and a label. The first pair carries the goal that our parse
  // and walk take at most 1.5 times pugixml's time. The other two pairs are shown only as
  // reference.
  return twbench::RunWithRatios(argc, argv,
                                {{"OursParseAndWalk", "PugixmlParseAndWalk", "goal: time at most 1.5x", false},
                                 {"OursParseAndWalk", "Tinyxml2ParseAndWalk", "reference", false},
                                 {"Tinyxml2ParseAndWalk", "PugixmlParseAndWalk", "reference", false}});
}
