// XML: any text parses, every tree written parses again.
#include <cstdint>
#include <string>

#include "core/xml_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  tw::XmlNode document;
  document.ParseText(text.c_str());
  tw::XmlNode again;
  for (size_t i = 0; i < document.ChildCount(); ++i) again.ParseText(document.Child(i)->ToText().CStr());
  return 0;
}
