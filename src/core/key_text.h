// What is wrong, if anything, with the key text a game gives: the Base64 text of the bytes that
// key the data cipher. The cipher takes any text; this tells a maker when theirs is not a key.
#pragma once

namespace tw {

enum class KeyTextProblem {
  kNone,           // Base64 text of at least one byte that is not zero
  kEmpty,          // no text: the cipher is keyed with no bytes at all
  kNotBase64,      // a character outside the alphabet, a "=" before the end, or one character
                   // too many for a whole byte: the cipher takes the bytes as far as they decode
  kOnlyZeroBytes,  // decodes to zero bytes only (such as "AAAA"), which key the cipher as no key
};

KeyTextProblem CheckKeyText(const char* text, int length);

// A phrase to follow "the key text": "is empty", "is not Base64 text", "decodes to zero bytes
// only"; "" for kNone.
const char* KeyTextProblemPhrase(KeyTextProblem problem);

}  // namespace tw
