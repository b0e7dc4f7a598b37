// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) over counted byte runs.
#pragma once

#include <cstdint>

namespace tw {

constexpr int BASE64_INPUT = 3;  // input bytes per block of 4 characters

// Characters Base64Encode writes for n bytes.
int Base64EncodedLength(int byteCount);
// Writes the characters (no terminator) and returns their count.
// REQUIRES: `out` holds at least Base64EncodedLength(byteCount) characters.
int Base64Encode(char* out, const uint8_t* in, int byteCount);

// Bytes Base64Decode writes for n characters (whole groups of 3, padding included).
int Base64DecodedCapacity(int charCount);
// Decodes and returns the number of meaningful bytes; padded groups also write their zero bytes.
// A missing tail of a group counts as "=". Text outside the contract (a character outside the
// alphabet or above 127, a pad in the first or second place of a group) decodes to nothing:
// the result is 0, and the bytes written are meaningless, though never beyond the capacity.
// REQUIRES: `out` holds at least Base64DecodedCapacity(charCount) bytes.
int Base64Decode(uint8_t* out, const char* in, int charCount);

}  // namespace tw
