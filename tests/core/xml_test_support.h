// A compact one-line form of an XmlNode tree for table-driven XML tests:
// (name a="quoted" b=bare 'text' (child ...)) for each child of the given node.
#pragma once

#include <string>

#include "core/xml_node.h"

namespace tw::test {

inline std::string Dump(const XmlNode& node) {
  std::string out = "(" + std::string(node.GetName().CStr());
  for (size_t i = 0; i < node.AttributeCount(); ++i) {
    const XmlAttribute& a = node.Attribute(i);
    out += " " + std::string(a.name.CStr()) + "=";
    out += a.quoted ? "\"" + std::string(a.value.CStr()) + "\"" : std::string(a.value.CStr());
  }
  Str text = node.GetText();
  if (text.Length() > 0) out += " '" + std::string(text.CStr()) + "'";
  for (size_t i = 0; i < node.ChildCount(); ++i) out += " " + Dump(*node.Child(i));
  return out + ")";
}

// The children of a document node, each dumped, separated by spaces.
inline std::string DumpDocument(const XmlNode& document) {
  std::string out;
  for (size_t i = 0; i < document.ChildCount(); ++i) {
    if (!out.empty()) out += " ";
    out += Dump(*document.Child(i));
  }
  return out;
}

}  // namespace tw::test
