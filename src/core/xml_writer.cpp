// The XML writer: a fixed layout of one attribute a line, four spaces an indentation level,
// a separate end tag for every element, and the five special characters escaped.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/xml_node.h"

namespace tw {

// The growable output of one ToText call: starts at 1024 bytes and doubles.
// The five characters the writer escapes.
struct SpecialTable {
  bool special[256];
  constexpr SpecialTable() : special() {
    special[static_cast<unsigned char>('"')] = special[static_cast<unsigned char>('&')] = true;
    special[static_cast<unsigned char>('\'')] = special[static_cast<unsigned char>('<')] = true;
    special[static_cast<unsigned char>('>')] = true;
  }
  bool operator[](unsigned char c) const { return special[c]; }
};
constexpr SpecialTable kSpecial;

class XmlWriteBuffer {
 public:
  XmlWriteBuffer() : mData(static_cast<char*>(std::malloc(1024))), mCapacity(mData ? 1024 : 0) {
    if (mData != nullptr) mData[0] = '\0';
  }
  ~XmlWriteBuffer() { std::free(mData); }
  XmlWriteBuffer(const XmlWriteBuffer&) = delete;
  XmlWriteBuffer& operator=(const XmlWriteBuffer&) = delete;

  void Append(const char* text) { Append(text, std::strlen(text)); }
  void Append(const char* bytes, size_t n) {
    if (!Grow(n)) return;
    std::memcpy(mData + mLength, bytes, n);
    mLength += n;
    mData[mLength] = '\0';
  }
  void AppendSpaces(size_t n) {
    if (!Grow(n)) return;
    std::memset(mData + mLength, ' ', n);
    mLength += n;
    mData[mLength] = '\0';
  }
  // The text with the five special characters replaced by their entity references.
  void AppendEscaped(const char* text) {
    const char* run = text;
    for (const char* p = text; *p != '\0'; ++p) {
      if (!kSpecial[static_cast<unsigned char>(*p)]) continue;
      const char* reference = nullptr;
      switch (*p) {
        case '"': reference = "&quot;"; break;
        case '&': reference = "&amp;"; break;
        case '\'': reference = "&apos;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        default: continue;
      }
      Append(run, static_cast<size_t>(p - run));
      Append(reference);
      run = p + 1;
    }
    Append(run);
  }
  const char* Data() const { return mData ? mData : ""; }

 private:
  // Makes room for n more bytes and a terminator; false when memory runs out.
  bool Grow(size_t n) {
    size_t needed = mLength + n + 1;
    if (needed <= mCapacity) return mData != nullptr;
    size_t capacity = mCapacity ? mCapacity : 1024;
    while (capacity < needed) capacity *= 2;
    char* data = static_cast<char*>(std::realloc(mData, capacity));
    if (data == nullptr) return false;
    mData = data;
    mCapacity = capacity;
    return true;
  }

  char* mData;
  size_t mCapacity;
  size_t mLength = 0;
};

class XmlWriter {
 public:
  // Parsed trees are at most kXmlMaxDepth deep, so the recursion is bounded.
  static void Write(const XmlNode& node, XmlWriteBuffer* out, size_t depth) {
    out->AppendSpaces(depth);
    out->Append("<");
    out->Append(node.mName.CStr());
    for (const XmlAttribute& attribute : node.mAttributes) {
      out->Append("\n");
      out->AppendSpaces(depth + 4);
      out->AppendEscaped(attribute.name.CStr());
      out->Append("=");
      if (attribute.quoted) out->Append("\"");
      out->AppendEscaped(attribute.value.CStr());
      if (attribute.quoted) out->Append("\"");
    }
    out->Append(">\n");
    if (!node.mText.empty()) {
      out->AppendSpaces(depth);
      out->AppendEscaped(node.mText.c_str());
      out->Append("\n");
    }
    for (const XmlNode* child : node.mChildren) Write(*child, out, depth + 4);
    out->AppendSpaces(depth);
    out->Append("</");
    out->AppendEscaped(node.mName.CStr());
    out->Append(">\n");
  }
};

Str XmlNode::ToText() const {
  XmlWriteBuffer buffer;
  XmlWriter::Write(*this, &buffer, 0);
  return Str(buffer.Data());
}

Str XmlEscape(const char* text) {
  XmlWriteBuffer buffer;
  buffer.AppendEscaped(text ? text : "");
  return Str(buffer.Data());
}

}  // namespace tw
