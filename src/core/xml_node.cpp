// XmlNode: ownership, lookups and building.
#include "core/xml_node.h"

#include <cstring>

namespace tw {

XmlNode::~XmlNode() {
  // Deep trees are taken apart without recursion: each node's children move to a work list
  // before the node itself is deleted, so no destructor below this one has children left.
  std::vector<XmlNode*> pending;
  pending.swap(mChildren);
  while (!pending.empty()) {
    XmlNode* node = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), node->mChildren.begin(), node->mChildren.end());
    node->mChildren.clear();
    delete node;
  }
  for (XmlAttribute* attribute : mAttributes) delete attribute;
}

XmlNode* XmlNode::FindChild(const char* name) const {
  Str wanted(name);
  for (XmlNode* child : mChildren) {
    if (child->mName == wanted) return child;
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
  Str wanted(name);
  for (const XmlAttribute* attribute : mAttributes) {
    if (attribute->name == wanted) return attribute->value;
  }
  return Str();
}

XmlNode* XmlNode::AddChild(const char* name) {
  XmlNode* child = new XmlNode(name);
  mChildren.push_back(child);
  return child;
}

void XmlNode::SetAttribute(const char* name, const char* value) {
  Str wanted(name);
  for (XmlAttribute* attribute : mAttributes) {
    if (attribute->name == wanted) {
      attribute->value = value;
      attribute->quoted = true;
      return;
    }
  }
  mAttributes.push_back(new XmlAttribute{wanted, Str(value), true});
}

void XmlNode::SetAttribute(const char* name, int value) {
  Str text;
  text.Format("%d", value);
  SetAttribute(name, text.CStr());
}

XmlNode* XmlNode::OnElement(const Str& name) { return AddChild(name.CStr()); }

void XmlNode::OnElementEnd(const Str&) {}

void XmlNode::OnText(const Str& word) {
  if (!mText.empty()) mText += ' ';
  mText += word.CStr();
}

void XmlNode::OnAttribute(const Str& name, const Str& value, bool quoted) {
  mAttributes.push_back(new XmlAttribute{name, value, quoted});
}

}  // namespace tw
