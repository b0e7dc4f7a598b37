// The PostgreSQL store's writing of scores: a group handed in is written in as few statements as
// the rule of one GUID of a game a statement allows, each statement inserting its scores, giving
// their modes' lists new versions and reading what their places are worked out from, in one
// round trip and one commit (the schema's add_scores).
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "call_deadline.h"
#include "postgres_batch.h"
#include "postgres_store.h"

namespace hiscore {

using postgres::Attempt;
using postgres::Connection;
using postgres::Number;
using postgres::Result;
using postgres::ToUtf8;

namespace {

// How many scores one statement writes at most.
const size_t kMaxGroup = 64;

// Takes the next part of a group: at most kMaxGroup scores, and no GUID of a game twice (its
// second copy stays for the part after), so that each inserted row is one score's.
std::vector<GroupedScore*> TakeGroup(std::vector<GroupedScore*>* waiting) {
  std::vector<GroupedScore*> group, later;
  for (GroupedScore* p : *waiting) {
    bool twice = false;
    for (const GroupedScore* q : group) twice = twice || (q->game == p->game && q->score.guid == p->score.guid);
    (group.size() < kMaxGroup && !twice ? group : later).push_back(p);
  }
  waiting->swap(later);
  return group;
}

// Scores sent together, written by one statement (the schema's add_scores).
const char kInsertScores[] =
    "SELECT * FROM add_scores($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], $6::integer[], "
    "$7::text[], $8::text[], $9::bigint[], $10::integer, $11::integer, $12::bigint[])";

// What became of a score its insert did not store: stored before by its GUID (the same score or
// another), or taken off by a moderator (or removed just now). kError with *status on a failure.
AddResult NotInserted(Connection& c, const std::string& game, const StoredScore& s, StoreStatus* status) {
  Result existing(c, "SELECT score FROM scores WHERE game = $1 AND guid = $2", {ToUtf8(game), s.guid}, "score_of");
  if (!existing.ok()) {
    *status = existing.Failure();
    return AddResult::kError;
  }
  if (existing.rows() == 0) return AddResult::kRemoved;
  return existing.Integer(0, 0) == s.score ? AddResult::kAlreadyStored : AddResult::kConflict;
}

// A part's values as the statement takes them: $1 to $9 as arrays, in the order of the table's
// columns, and each score's floor (RankFloors) and the most places any of them asks for.
struct GroupValues {
  std::vector<std::string> games, guids;  // as sent, to match the rows the statement gives back
  std::vector<std::string> arrays;
  std::vector<RankFloors::Floor> used;
  std::vector<int64_t> floors;
  int within = 0;
};

GroupValues ValuesOf(const std::vector<GroupedScore*>& group, const RankFloors& rankFloors,
                     RankFloors::Clock::time_point now) {
  GroupValues v;
  std::vector<std::string> types, names, accounts, datas, versions;
  std::vector<int64_t> scores, created;
  for (const GroupedScore* p : group) {
    const StoredScore& s = p->score;
    v.games.push_back(ToUtf8(p->game));
    types.push_back(ToUtf8(p->type));
    v.guids.push_back(s.guid);
    names.push_back(ToUtf8(s.name));
    accounts.push_back(ToUtf8(s.account));
    scores.push_back(s.score);
    datas.push_back(ToUtf8(s.data));
    versions.push_back(ToUtf8(s.version));
    created.push_back(s.created);
    v.used.push_back(rankFloors.Find(p->game, p->type, p->within, now));
    v.floors.push_back(v.used.back().score);
    v.within = std::max(v.within, p->within);
  }
  v.arrays = {TextArray(v.games), TextArray(types),    TextArray(v.guids),
              TextArray(names),   TextArray(accounts), NumberArray(scores),
              TextArray(datas),   TextArray(versions), NumberArray(created)};
  return v;
}

// The rows the statement gave back, sorted: each mode's rows read before the insert and the rows
// inserted, as the places count them; each game's version as the statement read it.
using Mode = std::pair<std::string, std::string>;
struct GroupRows {
  std::map<Mode, std::vector<PlacedRow>> ahead, inserted;
  std::map<Mode, std::vector<size_t>> insertedBy;  // the part's index of each inserted row
  std::map<std::string, int64_t> gameVersions;
  // Scores inserted while a removal of their GUID committed, and taken out again (kind 3):
  // answered as removed, and not counted in the places of the others.
  std::set<size_t> undone;
};

// Sorts the statement's rows; sets each score it inserted (and did not take out again) as stored.
GroupRows RowsOf(const Result& insert, const GroupValues& v, const std::vector<GroupedScore*>& group) {
  GroupRows r;
  std::map<std::pair<std::string, std::string>, size_t> byGuid;
  for (size_t i = 0; i < group.size(); ++i) byGuid[{v.games[i], v.guids[i]}] = i;
  for (int row = 0; row < insert.rows(); ++row) {
    if (insert.Integer(row, 0) != 3) continue;
    auto found = byGuid.find({insert.Value(row, 4), insert.Value(row, 2)});
    if (found != byGuid.end()) r.undone.insert(found->second);
  }
  for (int row = 0; row < insert.rows(); ++row) {
    int64_t kind = insert.Integer(row, 0);
    Mode mode(insert.Value(row, 4), insert.Value(row, 5));
    PlacedRow placed{static_cast<int32_t>(insert.Integer(row, 3)), insert.Integer(row, 1)};
    if (kind == 2) {
      r.gameVersions[mode.first] = insert.Integer(row, 1);
    } else if (kind == 1) {
      r.ahead[mode].push_back(placed);
    } else if (kind == 0) {
      auto found = byGuid.find({mode.first, insert.Value(row, 2)});
      if (found == byGuid.end() || r.undone.count(found->second) > 0) continue;
      group[found->second]->result = AddResult::kStored;
      group[found->second]->status = StoreStatus::Done();
      r.inserted[mode].push_back(placed);
      r.insertedBy[mode].push_back(found->second);
    }
  }
  return r;
}

// Sets the places of the inserted scores, and learns the floors the statement found. The scores
// whose floor turned out to predate a moderation go to *unplaced: their places are read after.
void Place(const std::vector<GroupedScore*>& group, const GroupValues& v, GroupRows* r, RankFloors* rankFloors,
           RankFloors::Clock::time_point now, std::vector<GroupedScore*>* unplaced) {
  // Each game's floors checked once against the version this statement read.
  std::map<std::string, const std::string*> gamesSeen;
  for (size_t i = 0; i < group.size(); ++i) gamesSeen.emplace(v.games[i], &group[i]->game);
  for (const auto& game : gamesSeen) rankFloors->Moderated(*game.second, r->gameVersions[game.first]);
  for (auto& mode : r->inserted) {
    std::vector<int> places = PlacesOfInserted(r->ahead[mode.first], mode.second, v.within);
    const std::vector<size_t>& owners = r->insertedBy[mode.first];
    for (size_t k = 0; k < places.size(); ++k) {
      size_t i = owners[k];
      GroupedScore* p = group[i];
      if (p->score.score > v.used[i].score) {
        p->rank = places[k] <= p->within ? places[k] : 0;
      } else if (v.used[i].gameVersion != r->gameVersions[v.games[i]]) {
        unplaced->push_back(p);
      }
    }
    // A read that reached the last place asked for found that place's score: a floor.
    const std::vector<PlacedRow>& read = r->ahead[mode.first];
    if (v.within > 0 && read.size() == static_cast<size_t>(v.within)) {
      size_t i = owners.front();
      rankFloors->Learn(group[i]->game, group[i]->type, v.within, read.back().score, r->gameVersions[v.games[i]],
                        now);
    }
  }
}

}  // namespace

void PostgresStore::AddScores(std::vector<GroupedScore>* group) {
  std::vector<GroupedScore*> waiting;
  for (GroupedScore& g : *group) waiting.push_back(&g);
  // Written by the caller's thread, in as few statements as the rule of one GUID of a game a
  // statement allows.
  while (!waiting.empty()) WriteScores(TakeGroup(&waiting));
  for (GroupedScore& g : *group) {
    if (g.result != AddResult::kStored) g.rank = 0;
    if (g.result == AddResult::kAlreadyStored) {
      // Stored before: its place is read on its own (0 when it cannot be: it is stored all the same).
      int rank = 0;
      RankOf(g.game, g.score.guid, g.within, &rank);
      g.rank = rank;
    }
    if (g.result == AddResult::kStored || g.result == AddResult::kAlreadyStored) {
      g.status = StoreStatus::Done();
    } else if (g.result == AddResult::kConflict || g.result == AddResult::kRemoved) {
      g.status = StoreStatus::Conflict();
    } else if (!g.status.failed()) {
      g.status = StoreStatus::Unavailable("not written");
    }
  }
}

void PostgresStore::WriteScores(const std::vector<GroupedScore*>& group) {
  if (CallDeadline() <= StoreClock::now()) {
    // Past the call's deadline (whose callers the layer above has answered by then) a statement
    // would only find the deadline passed, and drop its connection: the part is not written
    // now; sent again, its scores are stored then.
    for (GroupedScore* p : group) {
      p->result = AddResult::kError;
      p->status = StoreStatus::PastDeadline("its deadline passed while it waited to be written");
    }
    return;
  }
  if (WriteGroup(group)) return;
  // A group the database refused (a score a trigger or a constraint refuses): each on its own,
  // a group of one, so that one score fails alone. (The same statement as a group's: every
  // score's insert holds against a removal committing beside it in the one way.)
  for (GroupedScore* p : group) WriteGroup({p});
}

bool PostgresStore::WriteGroup(const std::vector<GroupedScore*>& group) {
  RankFloors::Clock::time_point now = RankFloors::Clock::now();
  GroupValues values = ValuesOf(group, mRankFloors, now);
  bool refused = false;
  // The scores whose floor turned out to predate a moderation: their places are counted after.
  std::vector<GroupedScore*> unplaced;
  // Tried again on a new connection when the first was dead, as one score's insert is: a group
  // that did commit before its connection died finds its scores stored.
  Attempt(&mPool, true, [&](Connection& c) {
    refused = false;
    unplaced.clear();
    for (GroupedScore* p : group) {
      p->result = AddResult::kError;
      p->rank = 0;
      p->status = c.failure();
    }
    if (c.db() == nullptr) return;
    std::vector<std::string> params = values.arrays;
    params.push_back(Number(postgres::VersionShard(c.db())));
    params.push_back(Number(values.within));
    params.push_back(NumberArray(values.floors));
    Result insert(c, kInsertScores, params, "add_scores");
    if (!insert.ok()) {
      // Refused by the database, on a connection still good: nothing of the group committed.
      // (A commit a synchronous standby did not confirm is not refused: its scores are not
      // answered as stored, now or by writing them again at once.)
      refused = insert.refused() && !c.broken();
      for (GroupedScore* p : group) p->status = insert.Failure();
      return;
    }
    GroupRows rows = RowsOf(insert, values, group);
    Place(group, values, &rows, &mRankFloors, now, &unplaced);
    for (size_t i = 0; i < group.size(); ++i) {
      GroupedScore* p = group[i];
      if (p->result == AddResult::kStored) continue;
      p->status = StoreStatus::Done();
      p->result = rows.undone.count(i) > 0 ? AddResult::kRemoved : NotInserted(c, p->game, p->score, &p->status);
    }
  });
  // Stored; its place, which a removal may have raised, is read now (0 when it cannot be: the
  // score is stored all the same).
  for (GroupedScore* p : unplaced) {
    int rank = 0;
    RankOf(p->game, p->score.guid, p->within, &rank);
    p->rank = rank;
  }
  return !refused;
}

}  // namespace hiscore
