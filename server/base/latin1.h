// The game's texts are bytes of a single-byte code page; read as ISO-8859-1 (as the service's
// XML replies declare them), each byte is one character, so their UTF-8 form is lossless.
#pragma once

#include <string>

namespace hiscore {

// Each byte as the UTF-8 form of the ISO-8859-1 character it is.
std::string Latin1ToUtf8(const std::string& bytes);
// Back: each character up to U+00FF as its byte; anything else as "?".
std::string Utf8ToLatin1(const char* text);

}  // namespace hiscore
