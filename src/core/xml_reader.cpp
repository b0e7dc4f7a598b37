// The XML parser: a word tokenizer with entity decoding, content and tag reading.
//
// Content is read as words separated by whitespace; '<', '>' and '=' are words of their own.
// Markup is recognised by the first character of a word, and only when that character was
// written literally: a word that begins with an entity reference, or that was quoted, is text.
#include <cstdio>
#include <string>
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
  bool IsMarkup(char c) const { return !quoted && !escapedFirst && text.CharAt(0) == c; }
  bool Empty() const { return text.CharAt(0) == 0; }
};

// Decodes the five entity references of `raw` into a Str; *escapedFirst tells whether the word's
// first character came from a reference.
Str XmlUnescape(const std::string& raw, bool* escapedFirst) {
  static const struct {
    const char* reference;
    size_t length;
    char character;
  } kReferences[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
  *escapedFirst = !raw.empty();
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    bool matched = false;
    if (raw[i] == '&') {
      for (const auto& r : kReferences) {
        if (raw.compare(i, r.length, r.reference) == 0) {
          out += r.character;
          i += r.length;
          matched = true;
          break;
        }
      }
    }
    if (!matched) {
      if (i == 0) *escapedFirst = false;
      out += raw[i];
      ++i;
    }
  }
  return Str(out.c_str());
}

class XmlReader {
 public:
  explicit XmlReader(XmlSource* source) : mSource(source) {}
  void ParseContent(XmlNode* root);

 private:
  struct TagResult {
    XmlNode* child = nullptr;  // the element opened, when its content follows
    bool opened = false;       // an element was opened (also when it is dropped for depth)
    bool endTag = false;
  };

  Word ReadWord();
  TagResult ParseTag(XmlNode* parent);

  XmlSource* mSource;
  std::string mRaw;  // the word being read, reused between words
};

Word XmlReader::ReadWord() {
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
    mRaw.push_back(static_cast<char>(c));
  } else {
    if (c == '"') {
      word.quoted = true;
    } else {
      mSource->UngetChar(group, size);
    }
    int endedBy = -1;
    for (;;) {
      c = mSource->GetChar(group, &size);
      if (c < 0) break;
      if (word.quoted) {
        if (c == '"') break;
      } else if (IsSpace(c) || IsDelimiter(c)) {
        mSource->UngetChar(group, size);
        endedBy = c;
        break;
      }
      mRaw.append(group, static_cast<size_t>(size));
    }
    // "name/>" reads as the name, '/' and '>'.
    if (!word.quoted && endedBy == '>' && mRaw.size() >= 2 && mRaw.back() == '/') {
      mRaw.pop_back();
      mSource->UngetByte('/');
    }
  }
  word.text = XmlUnescape(mRaw, &word.escapedFirst);
  return word;
}

XmlReader::TagResult XmlReader::ParseTag(XmlNode* parent) {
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
      bool complete = pending[0] == '/' || pending[0] == '?' || elementName == Str("!DOCTYPE") ||
                      (name[0] == '!' && name[1] == '-' && name[2] == '-');
      if (complete) {
        if (parent != nullptr) parent->OnElementEnd(word.text);
        return TagResult{};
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

void XmlReader::ParseContent(XmlNode* root) {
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
  XmlReader(&source).ParseContent(this);
}

void XmlNode::ParseFile(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return;
  XmlFileSource source(file);
  XmlReader(&source).ParseContent(this);
  std::fclose(file);
}

}  // namespace tw
