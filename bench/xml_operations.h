// Parsing a 500-entry score-list reply and walking every attribute, with our parser, pugixml and
// tinyxml2, as xml_bench times it and instruction_counts counts it. Each function returns one
// call of the measured work.
#pragma once

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <pugixml.hpp>

#include <string>

#include "operation.h"
#include "core/xml_node.h"

namespace twbench::op {

// A reply as the service sends it, written by our own writer: one attribute a line.
inline std::string ScoreListReply() {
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

inline const std::string& Reply() {
  static const std::string reply = ScoreListReply();
  return reply;
}

inline auto OursParseAndWalk() {
  return [&text = Reply()] {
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
  };
}

inline auto Tinyxml2ParseAndWalk() {
  return [&text = Reply()] {
    tinyxml2::XMLDocument document;
    document.Parse(text.c_str(), text.size());
    tinyxml2::XMLElement* scores = document.FirstChildElement("hiscore")->FirstChildElement("scores");
    size_t bytes = 0;
    for (tinyxml2::XMLElement* s = scores->FirstChildElement("score"); s; s = s->NextSiblingElement("score")) {
      for (const tinyxml2::XMLAttribute* a = s->FirstAttribute(); a; a = a->Next()) bytes += std::char_traits<char>::length(a->Value());
    }
    benchmark::DoNotOptimize(bytes);
  };
}

// pugixml parses a copy of the text in place, as its fastest use does; the copy is counted.
inline auto PugixmlParseAndWalk() {
  return [&text = Reply()] {
    std::string copy = text;
    pugi::xml_document document;
    document.load_buffer_inplace(copy.data(), copy.size());
    pugi::xml_node scores = document.child("hiscore").child("scores");
    size_t bytes = 0;
    for (pugi::xml_node s = scores.child("score"); s; s = s.next_sibling("score")) {
      for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) bytes += std::char_traits<char>::length(a.value());
    }
    benchmark::DoNotOptimize(bytes);
  };
}

}  // namespace twbench::op
