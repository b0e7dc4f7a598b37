// XmlNode: ownership, lookups and building.
#include "core/xml_node.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "core/str_pool.h"

namespace tw {

void* XmlNode::operator new(size_t size) {
  void* memory = XmlArena::Allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void XmlNode::operator delete(void* memory) { XmlArena::Free(memory); }

// A parse makes the texts of a tree from shared blocks; they go back a block at a time.
void XmlNode::ReleaseAttributes(StrReleaser* releaser) {
  for (XmlAttribute& attribute : mAttributes) {
    releaser->Release(&attribute.name);
    releaser->Release(&attribute.value);
  }
}

XmlNode::~XmlNode() {
  StrReleaser releaser;
  ReleaseAttributes(&releaser);
  // Deep trees are taken apart without recursion: each node's children move to a work list
  // before the node itself is deleted, so no destructor below this one has children left.
  std::vector<XmlNode*> pending;
  pending.swap(mChildren);
  while (!pending.empty()) {
    XmlNode* node = pending.back();
    pending.pop_back();
    try {
      pending.insert(pending.end(), node->mChildren.begin(), node->mChildren.end());
      node->mChildren.clear();
    } catch (...) {
      // No memory for a longer work list (a destructor must not throw): this node keeps its
      // children and its own destructor takes them apart.
    }
    node->ReleaseAttributes(&releaser);
    delete node;
  }
}

XmlNode* XmlNode::FindChild(const char* name) const {
  if (name == nullptr) name = "";
  for (XmlNode* child : mChildren) {
    if (std::strcmp(child->mName.CStr(), name) == 0) return child;
  }
  return nullptr;
}

bool XmlNode::NextChild(Str* name, XmlNode** child) {
  if (mCursor >= mChildren.size()) return false;
  *child = mChildren[mCursor++];
  *name = (*child)->mName;
  return true;
}

Str XmlNode::GetAttribute(const char* name) const {
  if (name == nullptr) name = "";
  for (const XmlAttribute& attribute : mAttributes) {
    if (std::strcmp(attribute.name.CStr(), name) == 0) return attribute.value;
  }
  return Str();
}

XmlNode* XmlNode::AddChild(const char* name) { return AddChild(Str(name)); }

XmlNode* XmlNode::AddChild(const Str& name) {
  // Room first, so that a list that cannot grow leaves no child without an owner.
  if (mChildren.size() == mChildren.capacity()) mChildren.reserve(mChildren.empty() ? 4 : 2 * mChildren.size());
  XmlArena* arena = XmlArena::ForNode(this, mParseMark);
  XmlNode* child;
  {
    XmlArena::Target target(arena);
    child = new XmlNode();
  }
  child->mName = name;
  child->mParseMark = arena != nullptr ? arena->Mark() : 0;
  mChildren.push_back(child);
  return child;
}

void XmlNode::SetAttribute(const char* name, const char* value) { SetAttribute(Str(name), value); }

void XmlNode::SetAttribute(const Str& wanted, const char* value) { SetAttribute(wanted, Str(value)); }

void XmlNode::SetAttribute(const Str& wanted, const Str& value) {
  for (XmlAttribute& attribute : mAttributes) {
    if (attribute.name == wanted) {
      attribute.value = value;
      attribute.quoted = true;
      return;
    }
  }
  XmlArena::Target target(XmlArena::ForNode(this, mParseMark));
  if (mAttributes.empty()) mAttributes.reserve(8);
  mAttributes.emplace_back(wanted, value, true);
}

void XmlNode::SetAttribute(const char* name, int value) { SetAttribute(Str(name), value); }

void XmlNode::SetAttribute(const Str& name, int value) {
  // Decimal as "%d" writes it, without the cost of a format call per attribute.
  char digits[12];
  char* p = digits + sizeof digits;
  *--p = '\0';
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  SetAttribute(name, p);
}

XmlNode* XmlNode::OnElement(const Str& name) { return AddChild(name); }

void XmlNode::OnElementEnd(const Str&) {}

void XmlNode::OnText(const Str& word) {
  if (!mText.empty()) mText += ' ';
  mText += word.CStr();
}

void XmlNode::OnAttribute(const Str& name, const XmlValue& value, bool quoted) {
  XmlArena::Target target(XmlArena::ForNode(this, mParseMark));
  if (mAttributes.empty()) mAttributes.reserve(8);
  mAttributes.emplace_back(name, value.ToStr(), quoted);
}

}  // namespace tw
