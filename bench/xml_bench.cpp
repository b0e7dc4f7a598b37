// XML: parsing a 500-entry score-list reply and walking every attribute, ours beside pugixml and
// tinyxml2 on the same text, and writing the same tree with ToText.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <pugixml.hpp>

#include <string>

#include "bench_ratios.h"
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

// pugixml parses a copy of the text in place, as its fastest use does; the copy is counted.
void PugixmlParseAndWalk(benchmark::State& state) {
  const std::string& text = Reply();
  for (auto _ : state) {
    std::string copy = text;
    pugi::xml_document document;
    document.load_buffer_inplace(copy.data(), copy.size());
    pugi::xml_node scores = document.child("hiscore").child("scores");
    size_t bytes = 0;
    for (pugi::xml_node s = scores.child("score"); s; s = s.next_sibling("score")) {
      for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) bytes += std::char_traits<char>::length(a.value());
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
BENCHMARK(PugixmlParseAndWalk);
BENCHMARK(Tinyxml2ParseAndWalk);
BENCHMARK(OursWrite);

int main(int argc, char** argv) {
  return twbench::RunWithRatios(argc, argv,
                                {{"OursParseAndWalk", "PugixmlParseAndWalk", "goal: time at most 1.5x", false},
                                 {"OursParseAndWalk", "Tinyxml2ParseAndWalk", "reference", false},
                                 {"Tinyxml2ParseAndWalk", "PugixmlParseAndWalk", "reference", false}});
}
