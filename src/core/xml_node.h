// XmlNode: the in-memory XML tree, read by a small forgiving parser and written back as text.
// A node owns its children and attributes; trees only grow. One thread at a time per tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/str.h"
#include "core/str_pool.h"
#include "core/xml_arena.h"

namespace tw {

class StrReleaser;

// An attribute's value as a parse read it: its bytes (entity references decoded), valid only
// during the call that hands it over, and on request the Str a tree keeps. A reader that only
// looks at a value, or turns it into a number, makes no Str of it.
class XmlValue {
 public:
  XmlValue(StrPool* pool, const char* bytes, size_t length) : mPool(pool), mBytes(bytes), mLength(length) {}
  const char* Bytes() const { return mBytes; }
  size_t Length() const { return mLength; }
  Str ToStr() const { return mPool->Make(mBytes, mLength); }

 private:
  StrPool* mPool;  // where the parse makes its texts
  const char* mBytes;
  size_t mLength;
};

struct XmlAttribute {
  XmlAttribute(const Str& name, const Str& value, bool quoted) : name(name), value(value), quoted(quoted) {}
  Str name;
  Str value;    // entity references already decoded
  bool quoted;  // written in double quotes where it was read; always set by SetAttribute
};

// Elements nested deeper than this below the node a parse starts on are dropped, with all they
// contain, so that a hostile document cannot exhaust the stack or the memory of the writer.
constexpr int kXmlMaxDepth = 1000;

class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(const char* name) : mName(name) {}
  virtual ~XmlNode();
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  // Nodes made for a tree while it is parsed come from the parse's arena (see xml_arena.h),
  // others from the heap.
  static void* operator new(size_t size);
  static void operator delete(void* memory);

  // Both add what they read to this node; neither ever reports an error. A file that cannot be
  // opened leaves the node unchanged.
  void ParseText(const char* text);
  void ParseFile(const char* path);

  // The first child with exactly this name (byte for byte), or null.
  XmlNode* FindChild(const char* name) const;

  // Walks the children: BeginChildren, then NextChild until it returns false.
  void BeginChildren() { mCursor = 0; }
  bool NextChild(Str* name, XmlNode** child);

  Str GetText() const { return Str(mText.c_str()); }
  const Str& GetName() const { return mName; }
  // The value of the first attribute of that name; empty when there is none.
  Str GetAttribute(const char* name) const;

  XmlNode* AddChild(const char* name);
  // The same, sharing the name's text (for a writer that adds many children of one name).
  XmlNode* AddChild(const Str& name);
  // Replaces the first attribute of that name (and sets its quoted flag), or appends one.
  void SetAttribute(const char* name, const char* value);
  void SetAttribute(const char* name, int value);
  // The same, sharing the name's text.
  void SetAttribute(const Str& name, const char* value);
  void SetAttribute(const Str& name, int value);
  // The same, sharing both texts (a writer copying values it already holds as Str).
  void SetAttribute(const Str& name, const Str& value);

  // The subtree as text, at depth 0 (see xml_writer.cpp for the layout).
  Str ToText() const;

  // Read-only access for walking a tree in order.
  size_t ChildCount() const { return mChildren.size(); }
  XmlNode* Child(size_t i) const { return mChildren[i]; }
  size_t AttributeCount() const { return mAttributes.size(); }
  const XmlAttribute& Attribute(size_t i) const { return mAttributes[i]; }

  // The parse drives these on the node whose content is being read.
  // A start tag's name was read: returns the node that receives its attributes and content.
  virtual XmlNode* OnElement(const Str& name);
  // An end tag's first word, or the '>' of a tag without content.
  virtual void OnElementEnd(const Str& word);
  // One word of text: appended, after one space when there is text already.
  virtual void OnText(const Str& word);
  // One attribute of a newly opened element's start tag: kept as the value's Str. A reader that
  // keeps no tree may look at the bytes instead.
  virtual void OnAttribute(const Str& name, const XmlValue& value, bool quoted);

 private:
  friend class XmlWriter;

  void ReleaseAttributes(StrReleaser* releaser);

  std::string mText;  // words joined by single spaces; grows in amortised time while parsing
  Str mName;
  std::vector<XmlNode*> mChildren;
  size_t mCursor = 0;
  uint64_t mParseMark = 0;  // the parse that made this node for its tree (XmlArena::Mark), or 0
  // In order; held by value, one allocation for all (from the parse's arena when parsed).
  std::vector<XmlAttribute, XmlAllocator<XmlAttribute>> mAttributes;
};

// FindChild that also accepts a missing node, so lookups chain and only the last is tested:
// FindChild(FindChild(&document, "hiscore"), "scores").
inline XmlNode* FindChild(const XmlNode* node, const char* name) {
  return node == nullptr ? nullptr : node->FindChild(name);
}

// The text with the five special characters replaced by their entity references.
Str XmlEscape(const char* text);

}  // namespace tw
