// The SQLite store's writing of scores: a group handed in, committed in one transaction where
// it can be.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "call_deadline.h"
#include "sqlite_connection.h"
#include "sqlite_statements.h"
#include "sqlite_store.h"

namespace hiscore {
namespace {

// One score's insert on the writer, inside the transaction under way: kStored, kAlreadyStored,
// kConflict, kRemoved, with *status what it is worth to the caller; or kError with *status the
// failure.
AddResult InsertScore(sqlite3* db, const GroupedScore& g, StoreStatus* status) {
  const StoredScore& s = g.score;
  {
    // A removed score sent again (a replayed request) stays off the lists.
    Statement removed(db, "SELECT 1 FROM removals WHERE game = ? AND guid = ?");
    removed.Bind(1, g.game).Bind(2, s.guid);
    int step = removed.Step();
    if (step == SQLITE_ROW) {
      *status = StoreStatus::Conflict("its GUID was taken off the lists by a moderator");
      return AddResult::kRemoved;
    }
    if (step != SQLITE_DONE) {
      *status = LastFailure(db);
      return AddResult::kError;
    }
  }
  {
    Statement insert(db,
                     "INSERT INTO scores (game, type, guid, name, account, score, data, version, created) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, g.game).Bind(2, g.type).Bind(3, s.guid).Bind(4, s.name).Bind(5, s.account);
    insert.Bind(6, int64_t{s.score}).Bind(7, s.data).Bind(8, s.version).Bind(9, s.created);
    int step = insert.Step();
    if (step == SQLITE_DONE) {
      *status = StoreStatus::Done();
      return AddResult::kStored;
    }
    if (step != SQLITE_CONSTRAINT_UNIQUE && step != SQLITE_CONSTRAINT_PRIMARYKEY) {
      *status = LastFailure(db);
      return AddResult::kError;
    }
  }
  // Stored before: by an earlier transaction, or earlier in this one.
  Statement existing(db, "SELECT score FROM scores WHERE game = ? AND guid = ?");
  existing.Bind(1, g.game).Bind(2, s.guid);
  if (existing.Step() != SQLITE_ROW) {
    *status = LastFailure(db);
    return AddResult::kError;
  }
  if (existing.Integer(0) != s.score) {
    *status = StoreStatus::Conflict("its GUID was stored before with another score");
    return AddResult::kConflict;
  }
  *status = StoreStatus::Done();
  return AddResult::kAlreadyStored;
}

// `why`, as a failure of the same kind as `like`.
StoreStatus FailureLike(const StoreStatus& like, std::string why) {
  return like.code() == StoreCode::kPastDeadline ? StoreStatus::PastDeadline(std::move(why))
                                                 : StoreStatus::Unavailable(std::move(why));
}

}  // namespace

void SqliteStore::AddScores(std::vector<GroupedScore>* group) {
  if (group->empty()) return;
  WriteGroup(group);
  // Read after the writer is let go: the next group's write need not wait for these reads.
  ReadRanks(group);
}

void SqliteStore::WriteGroup(std::vector<GroupedScore>* group) {
  std::lock_guard<std::mutex> lock(mWriterMutex);
  // Its caller has answered it "try again" already: written now, it would be found stored when
  // sent again all the same, but the write is spared.
  if (StoreClock::now() >= CallDeadline()) {
    for (GroupedScore& g : *group) {
      g.result = AddResult::kError;
      g.status = StoreStatus::PastDeadline("its deadline passed while it waited to be written");
    }
    return;
  }
  std::vector<GroupedScore*> all;
  all.reserve(group->size());
  for (GroupedScore& g : *group) all.push_back(&g);
  bool rowFailed = false;
  if (CommitGroup(all, &rowFailed) || !rowFailed || all.size() == 1) return;
  // One score's failure rolled back the others with it: each is written again on its own, so
  // that only the failing one is answered as not stored.
  for (GroupedScore* g : all) CommitGroup({g}, &rowFailed);
}

bool SqliteStore::CommitGroup(const std::vector<GroupedScore*>& group, bool* rowFailed) {
  std::string why;
  bool begun = Exec(mWriter, "BEGIN IMMEDIATE", &why);
  StoreStatus failure = begun ? StoreStatus::Done() : Failure(mWriter, why);
  size_t failed = group.size();  // the score whose own insert failed, if one did
  for (size_t i = 0; begun && failed == group.size() && i < group.size(); ++i) {
    GroupedScore* g = group[i];
    g->result = InsertScore(mWriter, *g, &g->status);
    if (g->result == AddResult::kError) failed = i;
  }
  *rowFailed = failed < group.size();
  if (begun && !*rowFailed) {
    if (Exec(mWriter, "COMMIT", &why)) return true;
    failure = Failure(mWriter, why);
  }
  if (begun) sqlite3_exec(mWriter, "ROLLBACK", nullptr, nullptr, nullptr);
  if (*rowFailed) {
    failure = FailureLike(group[failed]->status, "rolled back with a score beside it that could not be written");
  }
  // Rolled back, or never begun: nothing of the group is stored, whatever its rows said.
  for (size_t i = 0; i < group.size(); ++i) {
    if (i == failed) continue;  // the row that failed says its own why
    group[i]->result = AddResult::kError;
    group[i]->status = failure;
  }
  return false;
}

}  // namespace hiscore
