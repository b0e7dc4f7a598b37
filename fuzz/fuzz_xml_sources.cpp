// XML: a text read from memory and the same text read from a file make the same tree. The two
// sources share the grammar but not the scanning code, so the fast scan of texts in memory is held
// to the plain one. Files group UTF-8 sequences and drop zero bytes, so the input is cut at its
// first byte that is zero in its low seven bits and kept to 7-bit characters, where both read
// byte by byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/xml_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    char name[] = "/tmp/fuzz_xml_sources.XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  std::string text;
  for (size_t i = 0; i < size && (data[i] & 0x7f) != 0; ++i) text.push_back(static_cast<char>(data[i] & 0x7f));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);

  tw::XmlNode fromText, fromFile;
  fromText.ParseText(text.c_str());
  fromFile.ParseFile(path.c_str());
  if (std::string(fromText.ToText().CStr()) != fromFile.ToText().CStr()) {
    std::fprintf(stderr, "the two sources read different trees from: %s\n", text.c_str());
    std::abort();
  }
  return 0;
}
