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
#include <vector>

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

struct Word {
  Str text;
  bool quoted = false;
  bool escapedFirst = false;
  // Whether the word can be markup: written literally and not quoted.
  bool IsMarkup(char c) const { return !quoted && !escapedFirst && text.CStr()[0] == c; }
  bool Empty() const { return text.CStr()[0] == '\0'; }
};

// Decodes the five entity references of `raw` into *out; returns whether the word's first
// character came from a reference (false for an empty word).
bool XmlUnescape(const std::string& raw, std::string* out) {
  static const struct {
    const char* reference;
    size_t length;
    char character;
  } kReferences[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
  bool escapedFirst = !raw.empty();
  out->clear();
  for (size_t i = 0; i < raw.size();) {
    bool matched = false;
    if (raw[i] == '&') {
      for (const auto& r : kReferences) {
        if (raw.compare(i, r.length, r.reference) == 0) {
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
// names, flags such as "true"), which saves an allocation for most words of a typical reply.
class WordCache {
 public:
  // `text` holds `size` bytes; `terminated` says whether a zero byte follows them, else `spare`
  // receives a terminated copy when a new Str must be made.
  Str Get(const char* text, size_t size, bool terminated, std::string* spare) {
    if (size > kMaxLength) return Make(text, size, terminated, spare);
    // A cheap spread of the length and three of the bytes: a collision only costs a miss, as
    // the bytes are compared before a slot is shared.
    uint32_t hash = static_cast<uint32_t>(size) * 0x9E3779B1u;
    if (size > 0) {
      hash ^= static_cast<unsigned char>(text[0]) | (static_cast<uint32_t>(static_cast<unsigned char>(text[size - 1])) << 8) |
              (static_cast<uint32_t>(static_cast<unsigned char>(text[size / 2])) << 16);
    }
    size_t i = (hash * 0x9E3779B1u) >> 26;  // 64 slots
    if (mLengths[i] == size && mSlots[i].HasRecord() && std::memcmp(mSlots[i].CStr(), text, size) == 0)
      return mSlots[i];
    mSlots[i] = Make(text, size, terminated, spare);
    mLengths[i] = size;
    return mSlots[i];
  }

 private:
  static Str Make(const char* text, size_t size, bool terminated, std::string* spare) {
    if (terminated) return Str(text);
    spare->assign(text, size);
    return Str(spare->c_str());
  }

  static constexpr size_t kMaxLength = 32;
  static constexpr size_t kSlots = 64;
  Str mSlots[kSlots];
  size_t mLengths[kSlots] = {};
};

// Reads from a concrete source type, so that its byte operations are inlined.
template <class Source>
class XmlReader {
 public:
  explicit XmlReader(Source* source) : mSource(source), mLess("<"), mGreater(">"), mEquals("=") {}
  void ParseContent(XmlNode* root);

 private:
  struct TagResult {
    XmlNode* child = nullptr;  // the element opened, when its content follows
    bool opened = false;       // an element was opened (also when it is dropped for depth)
    bool endTag = false;
  };

  Word ReadWord();
  Word ReadTextWord();
  int ScanCharacters(bool quoted);
  TagResult ParseTag(XmlNode* parent);

  Source* mSource;
  std::string mRaw;      // the word being read, reused between words
  std::string mDecoded;  // the word with its references decoded
  WordCache mWords;
  // The three delimiter words, made once per parse: they are a third of all words.
  Str mLess, mGreater, mEquals;
};

template <class Source>
Word XmlReader<Source>::ReadWord() {
  if constexpr (std::is_same_v<Source, XmlTextSource>) return ReadTextWord();
  Word word;
  char group[4];
  int size = 0;
  int c;
  do {
    c = mSource->GetChar(group, &size);
  } while (c >= 0 && IsSpace(c));
  if (c < 0) return word;

  mRaw.clear();
  if (IsDelimiter(c)) {
    word.text = c == '<' ? mLess : c == '>' ? mGreater : mEquals;
    return word;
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
  if (mRaw.find('&') == std::string::npos) {
    word.text = mWords.Get(mRaw.c_str(), mRaw.size(), true, nullptr);
  } else {
    word.escapedFirst = XmlUnescape(mRaw, &mDecoded);
    word.text = mWords.Get(mDecoded.c_str(), mDecoded.size(), true, nullptr);
  }
  return word;
}

// The same over a text in memory: the word is looked at where it lies, and copied only to make
// a new Str or to decode its references.
template <class Source>
Word XmlReader<Source>::ReadTextWord() {
  Word word;
  const char* p = mSource->Cursor();
  int remaining = mSource->Remaining();
  int i = 0;
  while (i < remaining && (ClassOf(p[i]) & kSpaceByte)) ++i;
  if (i == remaining) {
    mSource->Advance(i);
    return word;
  }
  char first = p[i];
  if (ClassOf(first) & kDelimiterByte) {
    mSource->Advance(i + 1);
    word.text = first == '<' ? mLess : first == '>' ? mGreater : mEquals;
    return word;
  }
  const char* begin;
  size_t length;
  bool hasReference = false;
  if (first == '"') {
    word.quoted = true;
    begin = p + i + 1;
    size_t rest = static_cast<size_t>(remaining - i - 1);
    const void* close = std::memchr(begin, '"', rest);
    length = close != nullptr ? static_cast<size_t>(static_cast<const char*>(close) - begin) : rest;
    hasReference = std::memchr(begin, '&', length) != nullptr;
    mSource->Advance(i + 1 + static_cast<int>(length) + (close != nullptr ? 1 : 0));
  } else {
    begin = p + i;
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
    length = run;
    mSource->Advance(i + static_cast<int>(run));
    // "name/>" reads as the name, '/' and '>'.
    if (run < rest && begin[run] == '>' && length >= 2 && begin[length - 1] == '/') {
      --length;
      mSource->UngetByte('/');
    }
  }
  if (!hasReference) {
    word.text = mWords.Get(begin, length, false, &mRaw);
  } else {
    mRaw.assign(begin, length);
    word.escapedFirst = XmlUnescape(mRaw, &mDecoded);
    word.text = mWords.Get(mDecoded.c_str(), mDecoded.size(), true, nullptr);
  }
  return word;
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
  Str elementName;
  Str pendingAttribute;
  for (;;) {
    Word word = ReadWord();
    if (word.Empty() && !(state == State::Value && word.quoted)) return result;
    if (word.IsMarkup('>')) {
      const char* pending = pendingAttribute.CStr();
      const char* name = elementName.CStr();
      bool complete = pending[0] == '/' || pending[0] == '?' || std::strcmp(name, "!DOCTYPE") == 0 ||
                      std::strncmp(name, "!--", 3) == 0;
      if (complete) {
        if (parent != nullptr) parent->OnElementEnd(word.text);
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
          if (parent != nullptr) parent->OnElementEnd(word.text);
        } else {
          result.child = parent != nullptr ? parent->OnElement(word.text) : nullptr;
          result.opened = true;
          elementName = word.text;
        }
        state = State::AfterName;
        break;
      case State::AfterName:
        if (word.IsMarkup('=')) {
          state = State::Value;
        } else {
          pendingAttribute = word.text;
        }
        break;
      case State::Value:
        if (result.child != nullptr) {
          result.child->OnAttribute(pendingAttribute, word.text, word.quoted);
          pendingAttribute = Str();
          state = State::AfterName;
        } else if (parent == nullptr && result.opened) {
          // An element dropped for its depth reads its attributes as a kept one would, so that
          // "<x a="1"/>" still counts as complete.
          pendingAttribute = Str();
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
  while (!open.empty()) {
    Word word = ReadWord();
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
      node->OnText(word.text);
    }
  }
}

}  // namespace

void XmlNode::ParseText(const char* text) {
  XmlTextSource source(text);
  XmlReader<XmlTextSource>(&source).ParseContent(this);
}

void XmlNode::ParseFile(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return;
  XmlFileSource source(file);
  XmlReader<XmlFileSource>(&source).ParseContent(this);
  std::fclose(file);
}

}  // namespace tw
