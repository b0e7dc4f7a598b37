// The XML parser: a word tokenizer with entity decoding, content and tag reading.
//
// Content is read as words separated by whitespace; '<', '>' and '=' are words of their own.
// Markup is recognised by the first character of a word, and only when that character was
// written literally: a word that begins with an entity reference, or that was quoted, is text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/force_inline.h"
#include "core/str_pool.h"
#include "core/xml_node.h"
#include "core/xml_source.h"

namespace tw {
namespace {

constexpr bool IsSpace(int c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
constexpr bool IsDelimiter(int c) { return c == '<' || c == '>' || c == '='; }

// What each byte is to the word scan of a text in memory, so that a run of plain bytes costs one
// lookup a byte.
constexpr uint8_t kSpaceByte = 1, kDelimiterByte = 2, kReferenceByte = 4;
struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 256; ++c) {
      of[c] = static_cast<uint8_t>((IsSpace(c) ? kSpaceByte : 0) | (IsDelimiter(c) ? kDelimiterByte : 0) |
                                   (c == '&' ? kReferenceByte : 0));
    }
  }
};
constexpr ByteClasses kByteClasses;
inline uint8_t ClassOf(char c) { return kByteClasses.of[static_cast<unsigned char>(c)]; }

// Eight bytes at a time: each helper gives the high bit of every byte that passes its test, and
// of no other (no carry crosses from one byte into the next).
constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t Every(unsigned char c) { return 0x0101010101010101ull * c; }
constexpr uint64_t ZeroBytes(uint64_t x) { return ~(((x & kLows) + kLows) | x | kLows); }

// The whitespace at the start of the `n` bytes at `p`. Written documents are indented with line
// ends and runs of spaces, which are passed eight bytes at a time.
inline size_t WhitespaceRun(const char* p, size_t n) {
  size_t i = 0;
  // Most words follow another at once: the first byte decides whether there is a run at all.
  while (i < n && (ClassOf(p[i]) & kSpaceByte)) {
    ++i;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (n - i >= 8) {
      uint64_t eight;
      std::memcpy(&eight, p + i, 8);
      uint64_t others = ~(ZeroBytes(eight ^ Every(' ')) | ZeroBytes(eight ^ Every('\n'))) & ~kLows;
      if (others != 0) {
        i += static_cast<size_t>(__builtin_ctzll(others)) / 8;  // the spaces and line ends before it
        break;
      }
      i += 8;
    }
#endif
  }
  return i;
}

// One word as the scan found it. Its bytes lie in the text being read, or in the reader's own
// buffers when they had to be gathered from a file or decoded; either way they are valid until the
// next word is read. A Str is made only for the words the tree keeps.
struct Word {
  const char* bytes = "";
  size_t length = 0;
  size_t readable = 0;  // bytes that may be read at `bytes`: the word's, and more within a text
  bool quoted = false;
  bool escapedFirst = false;
  // Whether the word can be markup: written literally and not quoted.
  bool IsMarkup(char c) const { return !quoted && !escapedFirst && length > 0 && bytes[0] == c; }
  bool Empty() const { return length == 0; }
  bool Is(const char* text, size_t size) const { return length == size && std::memcmp(bytes, text, size) == 0; }
  bool StartsWith(const char* text, size_t size) const { return length >= size && std::memcmp(bytes, text, size) == 0; }
};

// Decodes the five entity references of the `length` bytes at `raw` into *out; returns whether
// the word's first character came from a reference (false for an empty word).
bool XmlUnescape(const char* raw, size_t length, std::string* out) {
  static const struct {
    const char* reference;
    size_t length;
    char character;
  } kReferences[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
  bool escapedFirst = length > 0;
  out->clear();
  for (size_t i = 0; i < length;) {
    bool matched = false;
    if (raw[i] == '&') {
      for (const auto& r : kReferences) {
        if (length - i >= r.length && std::memcmp(raw + i, r.reference, r.length) == 0) {
          out->push_back(r.character);
          i += r.length;
          matched = true;
          break;
        }
      }
    }
    if (!matched) {
      if (i == 0) escapedFirst = false;
      out->push_back(raw[i]);
      ++i;
    }
  }
  return escapedFirst;
}

// Shares one Str among the repeats of a short word within one parse (element and attribute
// names, end tags), so that a tree of many alike elements holds each name once.
class NameCache {
 public:
  explicit NameCache(StrPool* pool) : mPool(pool) {}

  TW_FORCE_INLINE Str Get(const Word& word) {
    size_t size = word.length;
    if (size > kMaxLength) return mPool->Make(word.bytes, size);
    // The first eight bytes, as a number, find the slot and compare most names whole.
    uint64_t key = FirstEight(word);
    // Two slots a name: two names of one element that fall on the same slot would otherwise
    // push each other out, and make a text each time, for every element.
    size_t i = static_cast<size_t>(((key + size) * 0x9E3779B97F4A7C15ull) >> 58);  // 64 slots
    Slot& slot = mSlots[i];
    if (Holds(slot, word, key)) return slot.text;
    Slot& other = mSlots[i ^ 1];
    if (Holds(other, word, key)) return other.text;
    // The newest name takes the first slot, the one it pushes out the other.
    other = std::move(slot);
    slot.text = mPool->Make(word.bytes, size);
    slot.key = key;
    slot.length = size;
    return slot.text;
  }

 private:
  struct Slot {
    Str text;
    uint64_t key = 0;
    size_t length = 0;
  };

  static bool Holds(const Slot& slot, const Word& word, uint64_t key) {
    size_t size = word.length;
    return slot.length == size && slot.key == key && slot.text.HasRecord() &&
           (size <= 8 || SameBytes(slot.text.CStr() + 8, word.bytes + 8, size - 8));
  }

  // Up to eight bytes of the word, the first in the lowest byte, zeros past its end.
  static uint64_t FirstEight(const Word& word) {
    size_t n = word.length < 8 ? word.length : 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (word.readable >= 8) {
      uint64_t eight;
      std::memcpy(&eight, word.bytes, 8);
      return n == 8 ? eight : eight & ((uint64_t{1} << (8 * n)) - 1);
    }
#endif
    uint64_t key = 0;
    for (size_t i = 0; i < n; ++i) key |= uint64_t{static_cast<unsigned char>(word.bytes[i])} << (8 * i);
    return key;
  }

  // The rest of a long name: a plain loop beats a call.
  static bool SameBytes(const char* a, const char* b, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  static constexpr size_t kMaxLength = 32;
  StrPool* mPool;
  Slot mSlots[64];
};

// Reads from a concrete source type, so that its byte operations are inlined.
template <class Source>
class XmlReader {
 public:
  explicit XmlReader(Source* source) : mSource(source), mNames(&mPool) {}
  void ParseContent(XmlNode* root);

 private:
  struct TagResult {
    XmlNode* child = nullptr;  // the element opened, when its content follows
    bool opened = false;       // an element was opened (also when it is dropped for depth)
    bool endTag = false;
  };

  // Inlined into the two loops that read words (a call per word was a third of the parse), and
  // filling *word in place (a word returned by value was copied through the stack).
  TW_FORCE_INLINE void ReadWord(Word* word);
  TW_FORCE_INLINE void ReadTextWord(Word* word);
  TW_FORCE_INLINE void ReadQuotedTextWord(Word* word);
  // After an attribute's name in a text in memory: when '=' and a quoted value follow at once,
  // as they do in every document we write, reads both and gives the value. The same words read
  // one by one lead to the same attribute; this spares the '=' its own turn through the tag.
  TW_FORCE_INLINE bool ReadAdjacentValue(Word* value) {
    if constexpr (!std::is_same_v<Source, XmlTextSource>) {
      return false;
    } else {
      const char* p = mSource->Cursor();
      if (mSource->Remaining() < 2 || p[0] != '=' || p[1] != '"') return false;
      mSource->Advance(1);
      ReadQuotedTextWord(value);
      return true;
    }
  }
  int ScanCharacters(bool quoted);
  TagResult ParseTag(XmlNode* parent);
  // The word as a name, shared with its earlier repeats.
  TW_FORCE_INLINE Str Name(const Word& word) { return mNames.Get(word); }
  // The word as a value or a word of text.
  Str Text(const Word& word) { return mPool.Make(word.bytes, word.length); }
  XmlValue Value(const Word& word) { return XmlValue(&mPool, word.bytes, word.length); }
  // Decodes the word's references into mDecoded when it has any, and points the word there.
  void Decode(Word* word, bool hasReference);

  Source* mSource;
  std::string mRaw;      // a word gathered from a file, reused between words
  std::string mDecoded;  // a word with its references decoded
  StrPool mPool;         // declared before the cache, whose Strs come from it
  NameCache mNames;
};

template <class Source>
void XmlReader<Source>::Decode(Word* word, bool hasReference) {
  if (!hasReference) return;
  word->escapedFirst = XmlUnescape(word->bytes, word->length, &mDecoded);
  word->bytes = mDecoded.data();
  word->length = mDecoded.size();
  word->readable = word->length;
}

const char* DelimiterWord(int c) { return c == '<' ? "<" : c == '>' ? ">" : "="; }

template <class Source>
void XmlReader<Source>::ReadWord(Word* out) {
  if constexpr (std::is_same_v<Source, XmlTextSource>) {
    ReadTextWord(out);
    return;
  }
  Word& word = *out;
  word = Word();
  char group[4];
  int size = 0;
  int c;
  do {
    c = mSource->GetChar(group, &size);
  } while (c >= 0 && IsSpace(c));
  if (c < 0) return;

  mRaw.clear();
  if (IsDelimiter(c)) {
    word.bytes = DelimiterWord(c);
    word.length = word.readable = 1;
    return;
  }
  if (c == '"') {
    word.quoted = true;
  } else {
    for (int i = size - 1; i >= 0; --i) mSource->UngetByte(static_cast<unsigned char>(group[i]));
  }
  int endedBy = ScanCharacters(word.quoted);
  // "name/>" reads as the name, '/' and '>'.
  if (!word.quoted && endedBy == '>' && mRaw.size() >= 2 && mRaw.back() == '/') {
    mRaw.pop_back();
    mSource->UngetByte('/');
  }
  word.bytes = mRaw.data();
  word.length = word.readable = mRaw.size();
  Decode(&word, mRaw.find('&') != std::string::npos);
}

// The same over a text in memory: the word is looked at where it lies, and copied only to decode
// its references.
template <class Source>
void XmlReader<Source>::ReadTextWord(Word* out) {
  Word& word = *out;
  word = Word();
  const char* p = mSource->Cursor();
  int remaining = mSource->Remaining();
  int i = static_cast<int>(WhitespaceRun(p, static_cast<size_t>(remaining)));
  if (i == remaining) {
    mSource->Advance(i);
    return;
  }
  char first = p[i];
  if (ClassOf(first) & kDelimiterByte) {
    mSource->Advance(i + 1);
    word.bytes = DelimiterWord(first);
    word.length = word.readable = 1;
    return;
  }
  if (first == '"') {
    mSource->Advance(i);
    ReadQuotedTextWord(out);
    return;
  }
  bool hasReference = false;
  const char* begin = p + i;
  size_t rest = static_cast<size_t>(remaining - i);
  size_t run = 0;
  for (;;) {
    while (run < rest && !(ClassOf(begin[run]) & (kSpaceByte | kDelimiterByte | kReferenceByte))) ++run;
    if (run < rest && begin[run] == '&') {
      hasReference = true;
      ++run;
      continue;
    }
    break;
  }
  word.bytes = begin;
  word.length = run;
  word.readable = rest + 1;  // the text's terminator too
  mSource->Advance(i + static_cast<int>(run));
  // "name/>" reads as the name, '/' and '>'.
  if (run < rest && begin[run] == '>' && run >= 2 && begin[run - 1] == '/') {
    --word.length;
    mSource->UngetByte('/');
  }
  Decode(&word, hasReference);
}

// A quoted word of a text in memory, from its opening quote: up to the closing quote, or to the
// end of the text when there is none.
template <class Source>
void XmlReader<Source>::ReadQuotedTextWord(Word* out) {
  Word& word = *out;
  word = Word();
  word.quoted = true;
  word.bytes = mSource->Cursor() + 1;
  size_t rest = static_cast<size_t>(mSource->Remaining() - 1);
  word.readable = rest + 1;  // the text's terminator too
  const void* close = std::memchr(word.bytes, '"', rest);
  word.length = close != nullptr ? static_cast<size_t>(static_cast<const char*>(close) - word.bytes) : rest;
  mSource->Advance(1 + static_cast<int>(word.length) + (close != nullptr ? 1 : 0));
  bool hasReference = std::memchr(word.bytes, '&', word.length) != nullptr;
  Decode(&word, hasReference);
}

// Reads the rest of a word one character group at a time into mRaw. Returns the whitespace or
// delimiter that ended an unquoted word (pushed back to be read again), or -1.
template <class Source>
int XmlReader<Source>::ScanCharacters(bool quoted) {
  char group[4];
  int size = 0;
  int c;
  int endedBy = -1;
  for (;;) {
    c = mSource->GetChar(group, &size);
    if (c < 0) break;
    if (quoted) {
      if (c == '"') break;
    } else if (IsSpace(c) || IsDelimiter(c)) {
      for (int i = size - 1; i >= 0; --i) mSource->UngetByte(static_cast<unsigned char>(group[i]));
      endedBy = c;
      break;
    }
    if (size == 1) {
      mRaw.push_back(group[0]);
    } else {
      mRaw.append(group, static_cast<size_t>(size));
    }
  }
  return endedBy;
}

template <class Source>
typename XmlReader<Source>::TagResult XmlReader<Source>::ParseTag(XmlNode* parent) {
  enum class State { Name, AfterName, Value } state = State::Name;
  TagResult result;
  // Declarations and comments have no content: "<!DOCTYPE ...>", "<!-- ... -->".
  bool declaration = false;
  // The word before an attribute's '=' (its name), kept as a Str only when an element takes it;
  // its first byte also tells a tag that ends "/>" or "?>".
  char pendingFirst = '\0';
  Str pendingName;
  Word word;
  for (;;) {
    ReadWord(&word);
    if (word.Empty() && !(state == State::Value && word.quoted)) return result;
    if (word.IsMarkup('>')) {
      if (pendingFirst == '/' || pendingFirst == '?' || declaration) {
        if (parent != nullptr) parent->OnElementEnd(Name(word));
        // No content follows, but an end tag written as complete ("</a/>") still ends one.
        TagResult done;
        done.endTag = result.endTag;
        return done;
      }
      return result;
    }
    switch (state) {
      case State::Name:
        if (word.IsMarkup('/')) {
          result.endTag = true;
          if (parent != nullptr) parent->OnElementEnd(Name(word));
        } else {
          result.child = parent != nullptr ? parent->OnElement(Name(word)) : nullptr;
          result.opened = true;
          declaration = word.Is("!DOCTYPE", 8) || word.StartsWith("!--", 3);
        }
        state = State::AfterName;
        break;
      case State::AfterName:
        if (word.IsMarkup('=')) {
          state = State::Value;
        } else {
          pendingFirst = word.length > 0 ? word.bytes[0] : '\0';
          if (result.child != nullptr) {
            pendingName = Name(word);
            Word value;
            if (ReadAdjacentValue(&value)) {
              result.child->OnAttribute(pendingName, Value(value), true);
              pendingFirst = '\0';
              pendingName = Str();
            }
          }
        }
        break;
      case State::Value:
        if (result.child != nullptr) {
          result.child->OnAttribute(pendingName, Value(word), word.quoted);
          pendingFirst = '\0';
          pendingName = Str();
          state = State::AfterName;
        } else if (parent == nullptr && result.opened) {
          // An element dropped for its depth reads its attributes as a kept one would, so that
          // "<x a="1"/>" still counts as complete.
          pendingFirst = '\0';
          state = State::AfterName;
        }
        break;
    }
  }
}

template <class Source>
void XmlReader<Source>::ParseContent(XmlNode* root) {
  // The open elements, innermost last. An explicit stack instead of recursion, so that nesting
  // depth costs heap, not the thread's stack; beyond kXmlMaxDepth elements are only counted.
  std::vector<XmlNode*> open{root};
  int dropped = 0;
  Word word;
  while (!open.empty()) {
    ReadWord(&word);
    if (word.Empty()) {
      if (word.quoted) continue;  // "" in content is no text and ends nothing
      return;                     // the end of input closes every open element
    }
    XmlNode* node = open.back();
    if (word.IsMarkup('<')) {
      bool atLimit = dropped > 0 || static_cast<int>(open.size()) > kXmlMaxDepth;
      TagResult tag = ParseTag(atLimit ? nullptr : node);
      if (tag.child != nullptr) {
        open.push_back(tag.child);
      } else if (tag.opened && atLimit) {
        ++dropped;
      } else if (tag.endTag) {
        if (dropped > 0) {
          --dropped;
        } else {
          open.pop_back();
        }
      }
    } else if (dropped == 0) {
      node->OnText(Text(word));
    }
  }
}

}  // namespace

void XmlNode::ParseText(const char* text) {
  XmlArena arena(this);
  XmlTextSource source(text);
  XmlReader<XmlTextSource>(&source).ParseContent(this);
}

void XmlNode::ParseFile(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return;
  XmlArena arena(this);
  XmlFileSource source(file);
  XmlReader<XmlFileSource>(&source).ParseContent(this);
  std::fclose(file);
}

}  // namespace tw
