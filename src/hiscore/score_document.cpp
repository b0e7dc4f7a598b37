// The score document read without a tree: the parser drives small handler nodes, one per kind of
// element, which never add children.
#include "hiscore/score_document.h"

#include <cstring>
#include <string>

#include "core/lenient_number.h"
#include "core/xml_node.h"

namespace tw {
namespace {

// The rows of a full table. A table's rows are reserved at that once: grown by doubling, they
// would leave a trail of smaller arrays behind, each on fresh pages. Only the rows written touch
// their pages, so a short table costs no more for it.
constexpr size_t kFullTable = 500;

// A number read leniently from a value's bytes, which end where the value ends.
int32_t NumberOf(const XmlValue& value) {
  char digits[32];
  if (value.Length() < sizeof digits) {
    std::memcpy(digits, value.Bytes(), value.Length());
    digits[value.Length()] = '\0';
    return ParseLenientInt(digits);
  }
  return ParseLenientInt(std::string(value.Bytes(), value.Length()).c_str());
}

// Any element whose content is not read: it and all it holds are passed over.
class Ignored final : public XmlNode {
 public:
  XmlNode* OnElement(const Str&) override { return this; }
  void OnElementEnd(const Str&) override {}
  void OnText(const Str&) override {}
  void OnAttribute(const Str&, const XmlValue&, bool) override {}
};

// Sets `field` from the attribute when it is the first of its name (bit in *seen).
void TakeFirst(unsigned bit, unsigned* seen, Str* field, const XmlValue& value) {
  if (*seen & bit) return;
  *seen |= bit;
  *field = value.ToStr();
}

// The same, sharing the text of `previous` (the same field of the row before) when the value is
// the same: a table's rows mostly repeat the player's name and the game's version, which then
// cost one text for the table instead of one a row.
void TakeFirstShared(unsigned bit, unsigned* seen, Str* field, Str* previous, const XmlValue& value) {
  if (*seen & bit) return;
  *seen |= bit;
  if (previous->HasRecord() && static_cast<size_t>(previous->Length()) == value.Length() &&
      std::memcmp(previous->CStr(), value.Bytes(), value.Length()) == 0) {
    *field = *previous;
    return;
  }
  *field = value.ToStr();
  *previous = *field;
}

class RowElement final : public XmlNode {
 public:
  explicit RowElement(Ignored* ignored) : mIgnored(ignored) {}
  void Begin(ScoreRow* row) {
    mRow = row;
    mSeen = 0;
  }
  XmlNode* OnElement(const Str&) override { return mIgnored; }
  void OnElementEnd(const Str&) override {}
  void OnText(const Str&) override {}
  void OnAttribute(const Str& name, const XmlValue& value, bool) override {
    enum : unsigned { kRank = 1, kScore = 2, kSubmit = 4, kGuid = 8, kName = 16, kGameData = 32, kVersion = 64 };
    const char* n = name.CStr();
    if (std::strcmp(n, "rank") == 0) {
      if (!(mSeen & kRank)) mRow->rank = NumberOf(value);
      mSeen |= kRank;
    } else if (std::strcmp(n, "score") == 0) {
      if (!(mSeen & kScore)) mRow->score = NumberOf(value);
      mSeen |= kScore;
    } else if (std::strcmp(n, "submit") == 0) {
      if (!(mSeen & kSubmit)) mRow->submitted = NumberOf(value) >= 1;
      mSeen |= kSubmit;
    } else if (std::strcmp(n, "guid") == 0) {
      TakeFirst(kGuid, &mSeen, &mRow->guid, value);
    } else if (std::strcmp(n, "name") == 0) {
      TakeFirstShared(kName, &mSeen, &mRow->name, &mLastName, value);
    } else if (std::strcmp(n, "gameData") == 0) {
      TakeFirstShared(kGameData, &mSeen, &mRow->gameData, &mLastGameData, value);
    } else if (std::strcmp(n, "version") == 0) {
      TakeFirstShared(kVersion, &mSeen, &mRow->version, &mLastVersion, value);
    }
  }

 private:
  Ignored* mIgnored;
  ScoreRow* mRow = nullptr;
  unsigned mSeen = 0;
  Str mLastName, mLastGameData, mLastVersion;  // the texts of the rows before, to share
};

// A top-level "score" element: its name, and a table made at its first "row" child.
class ScoreElement final : public XmlNode {
 public:
  ScoreElement(ScoreDocument* document, RowElement* row, Ignored* ignored)
      : mDocument(document), mRowElement(row), mIgnored(ignored) {}
  void Begin() {
    mName = Str();
    mNamed = false;
    mTable = nullptr;
  }
  XmlNode* OnElement(const Str& name) override {
    if (std::strcmp(name.CStr(), "row") != 0) return mIgnored;
    if (mTable == nullptr) {
      mDocument->tables.emplace_back();
      mTable = &mDocument->tables.back();
      mTable->name = mName;
      mTable->rows.reserve(kFullTable);
    }
    mTable->rows.emplace_back();
    mRowElement->Begin(&mTable->rows.back());
    return mRowElement;
  }
  void OnElementEnd(const Str&) override {}
  void OnText(const Str&) override {}
  void OnAttribute(const Str& name, const XmlValue& value, bool) override {
    if (mNamed || std::strcmp(name.CStr(), "name") != 0) return;
    mNamed = true;
    mName = value.ToStr();
  }

 private:
  ScoreDocument* mDocument;
  RowElement* mRowElement;
  Ignored* mIgnored;
  Str mName;
  bool mNamed = false;
  ScoreTable* mTable = nullptr;  // the last of mDocument->tables once made; rows follow it at once
};

class UserElement final : public XmlNode {
 public:
  explicit UserElement(Ignored* ignored) : mIgnored(ignored) {}
  void Begin(RememberedUser* user) {
    mUser = user;
    mSeen = 0;
  }
  XmlNode* OnElement(const Str&) override { return mIgnored; }
  void OnElementEnd(const Str&) override {}
  void OnText(const Str&) override {}
  void OnAttribute(const Str& name, const XmlValue& value, bool) override {
    const char* n = name.CStr();
    if (std::strcmp(n, "player") == 0) {
      TakeFirst(1, &mSeen, &mUser->player, value);
    } else if (std::strcmp(n, "name") == 0) {
      TakeFirst(2, &mSeen, &mUser->name, value);
    } else if (std::strcmp(n, "pass") == 0) {
      TakeFirst(4, &mSeen, &mUser->pass, value);
    }
  }

 private:
  Ignored* mIgnored;
  RememberedUser* mUser = nullptr;
  unsigned mSeen = 0;
};

class DocumentRoot final : public XmlNode {
 public:
  explicit DocumentRoot(ScoreDocument* document)
      : mDocument(document), mRow(&mIgnored), mScore(document, &mRow, &mIgnored), mUser(&mIgnored) {}
  XmlNode* OnElement(const Str& name) override {
    const char* n = name.CStr();
    if (std::strcmp(n, "score") == 0) {
      mScore.Begin();
      return &mScore;
    }
    if (std::strcmp(n, "user") == 0) {
      mDocument->users.emplace_back();
      mUser.Begin(&mDocument->users.back());
      return &mUser;
    }
    return &mIgnored;
  }
  void OnElementEnd(const Str&) override {}
  void OnText(const Str&) override {}
  void OnAttribute(const Str&, const XmlValue&, bool) override {}

 private:
  ScoreDocument* mDocument;
  Ignored mIgnored;
  RowElement mRow;
  ScoreElement mScore;
  UserElement mUser;
};

}  // namespace

void ReadScoreDocument(const char* text, ScoreDocument* out) {
  DocumentRoot root(out);
  root.ParseText(text);
}

}  // namespace tw
