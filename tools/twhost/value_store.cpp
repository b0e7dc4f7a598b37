// The host stand-in's Lingo values.
#include "value_store.h"

#include <cctype>

namespace twhost {

// Each text gets the next id from mNext, which starts at 1 and is never reused after a Release;
// the value carries only that id, and the text itself lives in mItems.
host::Value ValueStore::MakeString(const std::string& text) {
  int32_t id = mNext++;
  mItems[id].text = text;
  return {kString, id};
}

host::Value ValueStore::MakePropertyList() {
  int32_t id = mNext++;
  // Default-constructs an empty item, so the new list already shows as [:] and counts in LiveCount
  // before any property is added.
  mItems[id];
  return {kPropertyList, id};
}

host::Symbol ValueStore::Intern(const std::string& name) {
  std::string key;
  // The key is lower-cased byte by byte, so "Foo" and "FOO" give one symbol; mSymbolNames keeps
  // the first spelling seen.
  for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto found = mSymbols.find(key);
  if (found != mSymbols.end()) return found->second;
  // Index 0 of mSymbolNames holds the empty placeholder, so interned symbols start at 1.
  host::Symbol symbol = static_cast<host::Symbol>(mSymbolNames.size());
  mSymbolNames.push_back(name);
  mSymbols[key] = symbol;
  return symbol;
}

const std::string* ValueStore::SymbolName(host::Symbol symbol) const {
  // Symbol 0 and any index past the table give nullptr; Show then prints just "#".
  if (symbol <= 0 || static_cast<size_t>(symbol) >= mSymbolNames.size()) return nullptr;
  return &mSymbolNames[static_cast<size_t>(symbol)];
}

const std::string* ValueStore::Text(const host::Value& value) const {
  if (value.type != kString) return nullptr;
  auto found = mItems.find(value.data);
  return found == mItems.end() ? nullptr : &found->second.text;
}

std::vector<std::pair<host::Value, host::Value>>* ValueStore::Properties(const host::Value& value) {
  if (value.type != kPropertyList) return nullptr;
  auto found = mItems.find(value.data);
  return found == mItems.end() ? nullptr : &found->second.properties;
}

host::Value ValueStore::Copy(const host::Value& value) {
  if (const std::string* text = Text(value)) return MakeString(*text);
  if (auto* properties = Properties(value)) {
    std::vector<std::pair<host::Value, host::Value>> copied;
    // Copies recursively, so every nested text and list gets an id of its own, and releasing the
    // copy leaves the original untouched.
    for (const auto& p : *properties) copied.emplace_back(Copy(p.first), Copy(p.second));
    host::Value list = MakePropertyList();
    mItems[list.data].properties = std::move(copied);
    return list;
  }
  // Integers, symbols and VOID hold no item and are returned as they are.
  return value;
}

void ValueStore::Release(host::Value* value) {
  if (value->type == kString || value->type == kPropertyList) {
    auto found = mItems.find(value->data);
    if (found != mItems.end()) {
      // The properties are moved out before the erase so the nested values can still be released
      // after it; a whole tree is freed this way, and an id already gone is skipped.
      std::vector<std::pair<host::Value, host::Value>> properties = std::move(found->second.properties);
      mItems.erase(found);
      for (auto& p : properties) {
        Release(&p.first);
        Release(&p.second);
      }
    }
  }
  *value = kVoidValue;
}

std::string ValueStore::Show(const host::Value& value) const {
  switch (value.type) {
    case kInteger:
      return std::to_string(value.data);
    case kString: {
      const std::string* text = Text(value);
      return "\"" + (text ? *text : std::string()) + "\"";
    }
    case kSymbol: {
      const std::string* name = SymbolName(value.data);
      return "#" + (name ? *name : std::string());
    }
    case kPropertyList: {
      auto found = mItems.find(value.data);
      // A list with no item, or with no properties, shows as "[:]".
      if (found == mItems.end() || found->second.properties.empty()) return "[:]";
      std::string out = "[";
      for (const auto& p : found->second.properties) {
        // Any size above 1 means a pair already follows "[", so a separator goes before every pair
        // but the first, as in [#a: 1, #b: "x"].
        if (out.size() > 1) out += ", ";
        out += Show(p.first) + ": " + Show(p.second);
      }
      return out + "]";
    }
    default:
      return "<Void>";
  }
}

}  // namespace twhost
