// The host stand-in's Lingo values: integers, texts, symbols, property lists and VOID, with the
// value and list services the Xtra converts them through.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xtra/host_api.h"

namespace twhost {

enum ValueType : int32_t { kVoid = 0, kInteger = 1, kString = 2, kSymbol = 3, kPropertyList = 4 };

constexpr host::Value kVoidValue = {kVoid, 0};

class ValueStore {
 public:
  host::Value MakeInteger(int32_t n) { return {kInteger, n}; }
  host::Value MakeString(const std::string& text);
  host::Value MakeSymbol(const std::string& name) { return {kSymbol, Intern(name)}; }
  host::Value MakePropertyList();

  // The symbol for a name; names compare without regard to case, the first spelling stays.
  host::Symbol Intern(const std::string& name);
  const std::string* SymbolName(host::Symbol symbol) const;

  const std::string* Text(const host::Value& value) const;
  std::vector<std::pair<host::Value, host::Value>>* Properties(const host::Value& value);
  // A value of its own: texts and lists are copied.
  host::Value Copy(const host::Value& value);
  void Release(host::Value* value);

  // The value as Lingo's put shows it: 12, "text", #name, <Void>, [#a: 1], [:].
  std::string Show(const host::Value& value) const;

  // Texts and lists not yet released; a leak check for the tests.
  size_t LiveCount() const { return mItems.size(); }

  // When 0 or more, the length the value service reports for every text: a host holding a text
  // too long to make in a test. Its conversion still gives the text held.
  int32_t claimedLength = -1;

 private:
  struct Item {
    std::string text;
    std::vector<std::pair<host::Value, host::Value>> properties;
  };
  std::unordered_map<int32_t, Item> mItems;
  int32_t mNext = 1;
  std::vector<std::string> mSymbolNames{""};
  std::map<std::string, host::Symbol> mSymbols;  // by lower-case name
};

}  // namespace twhost
