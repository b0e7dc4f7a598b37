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

inline bool IsSpace(int c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
inline bool IsDelimiter(int c) { return c == '<' || c == '>' || c == '='; }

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
  Str Get(const std::string& text) {
    if (text.size() > kMaxLength) return Str(text.c_str());
    uint32_t hash = 2166136261u;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    size_t i = hash % kSlots;
    if (mLengths[i] == text.size() && mSlots[i].HasRecord() &&
        std::memcmp(mSlots[i].CStr(), text.data(), text.size()) == 0)
      return mSlots[i];
    mSlots[i] = text.c_str();
    mLengths[i] = text.size();
    return mSlots[i];
  }

 private:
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
  int ScanCharacters(bool quoted);
  int ScanText(bool quoted);
  TagResult ParseTag(XmlNode* parent);

  Source* mSource;
  std::string mRaw;      // the word being read, reused between words
  std::string mDecoded;  // the word with its references decoded
  bool mHasReference = false;  // the text scan met a '&' in the word
  WordCache mWords;
  // The three delimiter words, made once per parse: they are a third of all words.
  Str mLess, mGreater, mEquals;
};

template <class Source>
Word XmlReader<Source>::ReadWord() {
  Word word;
  char group[4];
  int size = 0;
  int c;
  if constexpr (std::is_same_v<Source, XmlTextSource>) {
    const char* p = mSource->Cursor();
    int remaining = mSource->Remaining();
    int skipped = 0;
    while (skipped < remaining && IsSpace(static_cast<unsigned char>(p[skipped]))) ++skipped;
    mSource->Advance(skipped);
  }
  do {
    c = mSource->GetChar(group, &size);
  } while (c >= 0 && IsSpace(c));
  if (c < 0) return word;

  mRaw.clear();
  mHasReference = false;
  if (IsDelimiter(c)) {
    word.text = c == '<' ? mLess : c == '>' ? mGreater : mEquals;
    return word;
  }
  if (c == '"') {
    word.quoted = true;
  } else {
    for (int i = size - 1; i >= 0; --i) mSource->UngetByte(static_cast<unsigned char>(group[i]));
  }
  int endedBy = -1;
  if constexpr (std::is_same_v<Source, XmlTextSource>) {
    endedBy = ScanText(word.quoted);
  } else {
    endedBy = ScanCharacters(word.quoted);
  }
  // "name/>" reads as the name, '/' and '>'.
  if (!word.quoted && endedBy == '>' && mRaw.size() >= 2 && mRaw.back() == '/') {
    mRaw.pop_back();
    mSource->UngetByte('/');
  }
  bool hasReference = std::is_same_v<Source, XmlTextSource> ? mHasReference : mRaw.find('&') != std::string::npos;
  if (!hasReference) {
    word.text = mWords.Get(mRaw);
  } else {
    word.escapedFirst = XmlUnescape(mRaw, &mDecoded);
    word.text = mWords.Get(mDecoded);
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

// The same over a text in memory, a run of bytes at a time.
template <class Source>
int XmlReader<Source>::ScanText(bool quoted) {
  const char* begin = mSource->Cursor();
  int remaining = mSource->Remaining();
  if (quoted) {
    int run = 0;
    while (run < remaining && begin[run] != '"') mHasReference |= begin[run++] == '&';
    mRaw.append(begin, static_cast<size_t>(run));
    mSource->Advance(run < remaining ? run + 1 : run);
    return -1;
  }
  int run = 0;
  while (run < remaining && !IsSpace(static_cast<unsigned char>(begin[run])) &&
         !IsDelimiter(static_cast<unsigned char>(begin[run])))
    mHasReference |= begin[run++] == '&';
  mRaw.append(begin, static_cast<size_t>(run));
  mSource->Advance(run);
  return run < remaining ? static_cast<unsigned char>(begin[run]) : -1;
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
