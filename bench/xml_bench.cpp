// XML: parsing a 500-entry score-list reply and walking every attribute, ours beside tinyxml2 on
// the same text, and writing the same tree with ToText.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <string>

#include "core/xml_node.h"

namespace {

// A reply as the service sends it, written by our own writer: one attribute a line.
std::string ScoreListReply() {
  tw::XmlNode hiscore("hiscore");
  tw::XmlNode* scores = hiscore.AddChild("scores");
  for (int i = 0; i < 500; ++i) {
    tw::XmlNode* s = scores->AddChild("score");
    s->SetAttribute("rank", i + 1);
    s->SetAttribute("score", 100000 - i * 37);
    s->SetAttribute("name", ("Player " + std::to_string(i)).c_str());
    s->SetAttribute("data", "level=7;time=312");
    s->SetAttribute("ver", "1.0.3");
    s->SetAttribute("guid", "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    s->SetAttribute("anonymous", i % 3 == 0 ? "true" : "false");
    s->SetAttribute("account", i == 42 ? "true" : "false");
  }
  return "<?xml version=\"1.0\"?>\n" + std::string(hiscore.ToText().CStr());
}

const std::string& Reply() {
  static const std::string reply = ScoreListReply();
  return reply;
}

void OursParseAndWalk(benchmark::State& state) {
  const std::string& text = Reply();
  for (auto _ : state) {
    tw::XmlNode document;
    document.ParseText(text.c_str());
    tw::XmlNode* scores = tw::FindChild(tw::FindChild(&document, "hiscore"), "scores");
    size_t bytes = 0;
    scores->BeginChildren();
    tw::Str name;
    tw::XmlNode* child;
    while (scores->NextChild(&name, &child)) {
      for (size_t i = 0; i < child->AttributeCount(); ++i) bytes += static_cast<size_t>(child->Attribute(i).value.Length());
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Tinyxml2ParseAndWalk(benchmark::State& state) {
  const std::string& text = Reply();
  for (auto _ : state) {
    tinyxml2::XMLDocument document;
    document.Parse(text.c_str(), text.size());
    tinyxml2::XMLElement* scores = document.FirstChildElement("hiscore")->FirstChildElement("scores");
    size_t bytes = 0;
    for (tinyxml2::XMLElement* s = scores->FirstChildElement("score"); s; s = s->NextSiblingElement("score")) {
      for (const tinyxml2::XMLAttribute* a = s->FirstAttribute(); a; a = a->Next()) bytes += std::char_traits<char>::length(a->Value());
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void OursWrite(benchmark::State& state) {
  tw::XmlNode document;
  document.ParseText(Reply().c_str());
  tw::XmlNode* hiscore = document.FindChild("hiscore");
  for (auto _ : state) benchmark::DoNotOptimize(hiscore->ToText());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Reply().size()));
}

}  // namespace

BENCHMARK(OursParseAndWalk);
BENCHMARK(Tinyxml2ParseAndWalk);
BENCHMARK(OursWrite);

BENCHMARK_MAIN();
