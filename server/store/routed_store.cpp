// Routing and timing the store calls.
#include "store/routed_store.h"

namespace hiscore {

RoutedStore::RoutedStore(Store* primary, Store* reads, ServiceMetrics* metrics,
                         std::chrono::milliseconds retryReplicaAfter, const ReplicaWatch* watch)
    : mPrimary(primary), mReads(reads), mMetrics(metrics), mFallback(retryReplicaAfter), mWatch(watch) {}

// duration<double> counts seconds as a fraction, so a 1500 µs call is recorded as 0.0015. With no
// metrics the clock is not read a second time.
void RoutedStore::Timed(StoreTarget target, StoreOp op, StoreClock::time_point start, bool failed) {
  if (mMetrics == nullptr) return;
  mMetrics->StoreCall(target, op, failed, std::chrono::duration<double>(StoreClock::now() - start).count());
}

// Each caller's lambda stores the store's answer in a variable captured by reference and returns
// only whether it was a failure, which is what gets timed.
template <typename Call>
void RoutedStore::OnPrimary(StoreOp op, Call call) {
  StoreClock::time_point start = StoreClock::now();
  bool failed = call();
  Timed(StoreTarget::kPrimary, op, start, failed);
}

template <typename Read>
void RoutedStore::OnReads(StoreOp op, Read read) {
  // The primary's why-text is dropped; the caller still gets the failure through the error pointer
  // each read lambda writes.
  std::string ignored;
  // With no read database, or the watch saying it is not serving, the read goes straight to the
  // primary and is neither tried on the replica nor counted as a fallback.
  if (mReads == nullptr || !ReplicaServing()) return OnPrimary(op, [&] { return !read(mPrimary, &ignored); });
  // The first callable is timed as a replica call each time Run invokes it, and its *why is filled
  // by the read lambda; the second runs the same read on the primary, timed there.
  ReadFallback::Answered answered = mFallback.Run(
      [&](std::string* why) {
        StoreClock::time_point start = StoreClock::now();
        bool ok = read(mReads, why);
        Timed(StoreTarget::kReplica, op, start, !ok);
        return ok;
      },
      [&] { OnPrimary(op, [&] { return !read(mPrimary, &ignored); }); });
  // Only a primary answer that followed a replica attempt counts as a fallback; a read sent
  // straight to the primary does not.
  if (answered == ReadFallback::Answered::kPrimaryAfterReplica && mMetrics != nullptr) mMetrics->ReadFellBack();
}

AddResult RoutedStore::AddScore(const std::string& game, const std::string& type, const StoredScore& score,
                                std::string* error) {
  AddResult result = AddResult::kError;
  // Any result other than kError, such as a rejected score, is timed as a success.
  OnPrimary(StoreOp::kAddScore, [&] { return (result = mPrimary->AddScore(game, type, score, error)) == AddResult::kError; });
  return result;
}

// Handed on whole, so that a store which reads the rank with its insert does so.
AddResult RoutedStore::AddRankedScore(const std::string& game, const std::string& type, const StoredScore& score,
                                      int within, int* rank, std::string* error) {
  AddResult result = AddResult::kError;
  OnPrimary(StoreOp::kAddScore, [&] {
    return (result = mPrimary->AddRankedScore(game, type, score, within, rank, error)) == AddResult::kError;
  });
  return result;
}

// Timed as the scores' calls, each as long as its group took, so that the figures count scores
// whether they were written alone or together.
void RoutedStore::AddRankedScores(std::vector<GroupedScore>* group) {
  // One start for the whole group: each score's Timed call measures from it to its own moment, so
  // five scores in a 20 ms group record about 20 ms each.
  StoreClock::time_point start = StoreClock::now();
  mPrimary->AddRankedScores(group);
  // Failure is read per score from g.result, so one failed score in a group counts once.
  for (const GroupedScore& g : *group) Timed(StoreTarget::kPrimary, StoreOp::kAddScore, start, g.result == AddResult::kError);
}

bool RoutedStore::List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                       std::vector<StoredScore>* scores, std::string* error) {
  bool ok = false;
  OnReads(StoreOp::kList, [&](Store* s, std::string* why) {
    ok = s->List(game, type, since, offset, limit, scores, error);
    // The store's error becomes the reason ReadFallback is given; if the primary then runs, it
    // writes *error again.
    if (!ok) *why = *error;
    return ok;
  });
  // ok holds the answer of whichever store ran last, so a replica failure followed by a primary
  // success returns true.
  return ok;
}

// A list's version is read where the list is: a version from one server and a list from
// another would not belong together.
bool RoutedStore::ListVersion(const std::string& game, const std::string& type, std::string* version,
                              std::string* error) {
  bool ok = false;
  OnReads(StoreOp::kListVersion, [&](Store* s, std::string* why) {
    ok = s->ListVersion(game, type, version, error);
    if (!ok) *why = *error;
    return ok;
  });
  return ok;
}

bool RoutedStore::VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                                  std::vector<StoredScore>* scores, std::string* version, std::string* error) {
  bool ok = false;
  // Timed under kList, the same figure as List.
  OnReads(StoreOp::kList, [&](Store* s, std::string* why) {
    ok = s->VersionedScores(game, type, since, limit, scores, version, error);
    if (!ok) *why = *error;
    return ok;
  });
  return ok;
}

bool RoutedStore::Count(const std::string& game, const std::string* type, int64_t since, int64_t* count,
                        std::string* error) {
  bool ok = false;
  OnReads(StoreOp::kCount, [&](Store* s, std::string* why) {
    ok = s->Count(game, type, since, count, error);
    if (!ok) *why = *error;
    return ok;
  });
  return ok;
}

bool RoutedStore::Modes(const std::string& game, std::vector<std::string>* modes, std::string* error) {
  bool ok = false;
  OnReads(StoreOp::kModes, [&](Store* s, std::string* why) {
    ok = s->Modes(game, modes, error);
    if (!ok) *why = *error;
    return ok;
  });
  return ok;
}

bool RoutedStore::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes, std::string* error) {
  bool ok = false;
  OnReads(StoreOp::kModeSizes, [&](Store* s, std::string* why) {
    ok = s->ModeSizes(game, sizes, error);
    if (!ok) *why = *error;
    return ok;
  });
  return ok;
}

int RoutedStore::RankOf(const std::string& game, const std::string& guid, int within) {
  int rank = -1;
  // Kept on the primary, which holds the row just written; a negative rank is timed as a failure.
  OnPrimary(StoreOp::kRankOf, [&] { return (rank = mPrimary->RankOf(game, guid, within)) < 0; });
  return rank;
}

int64_t RoutedStore::PlaceOf(const std::string& game, const std::string& type, int64_t since,
                             const std::string& account, int64_t within) {
  int64_t place = -1;
  OnReads(StoreOp::kPlaceOf, [&](Store* s, std::string* why) {
    // PlaceOf has no error out-parameter, so a fixed reason is given to the fallback, and a
    // negative place marks the failure.
    place = s->PlaceOf(game, type, since, account, within);
    if (place < 0) *why = "the place could not be read";
    return place >= 0;
  });
  return place;
}

int RoutedStore::Account(const std::string& game, const std::string& name, std::string* current, std::string* salt,
                         std::string* hash, int* iterations, std::string* error) {
  int found = -1;
  // Any value of zero or more is timed as a success; only a negative one counts as a failure.
  OnPrimary(StoreOp::kAccount,
            [&] { return (found = mPrimary->Account(game, name, current, salt, hash, iterations, error)) < 0; });
  return found;
}

AddResult RoutedStore::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                                  const std::string& hash, int iterations, std::string* error) {
  AddResult result = AddResult::kError;
  OnPrimary(StoreOp::kAddAccount, [&] {
    return (result = mPrimary->AddAccount(game, name, salt, hash, iterations, error)) == AddResult::kError;
  });
  return result;
}

int RoutedStore::Remove(const std::string& game, const std::string& guid, const std::string& reason,
                        StoredScore* removed, std::string* error) {
  int n = -1;
  OnPrimary(StoreOp::kModeration, [&] { return (n = mPrimary->Remove(game, guid, reason, removed, error)) < 0; });
  return n;
}

int64_t RoutedStore::RemoveAccountScores(const std::string& game, const std::string& account,
                                         const std::string& reason, int64_t* action, std::string* error) {
  int64_t n = -1;
  OnPrimary(StoreOp::kModeration,
            [&] { return (n = mPrimary->RemoveAccountScores(game, account, reason, action, error)) < 0; });
  return n;
}

int64_t RoutedStore::ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                                 int64_t* action, std::string* error) {
  int64_t n = -1;
  OnPrimary(StoreOp::kModeration, [&] { return (n = mPrimary->ResetScores(game, type, reason, action, error)) < 0; });
  return n;
}

bool RoutedStore::Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions,
                           std::string* error) {
  bool ok = false;
  // Timed as moderation, like the calls that write what it reads.
  OnPrimary(StoreOp::kModeration, [&] { return !(ok = mPrimary->Removals(game, limit, actions, error)); });
  return ok;
}

int64_t RoutedStore::Restore(const std::string& game, int64_t removal, const std::string& reason, std::string* error) {
  int64_t n = -1;
  OnPrimary(StoreOp::kModeration, [&] { return (n = mPrimary->Restore(game, removal, reason, error)) < 0; });
  return n;
}

int RoutedStore::SetBanned(const std::string& game, const std::string& account, bool banned, const std::string& reason,
                           std::string* error) {
  int n = -1;
  OnPrimary(StoreOp::kModeration, [&] { return (n = mPrimary->SetBanned(game, account, banned, reason, error)) < 0; });
  return n;
}

int RoutedStore::Banned(const std::string& game, const std::string& account, std::string* error) {
  int banned = -1;
  OnPrimary(StoreOp::kBanned, [&] { return (banned = mPrimary->Banned(game, account, error)) < 0; });
  return banned;
}

int RoutedStore::RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                               const std::string& reason, std::string* error) {
  int n = -1;
  OnPrimary(StoreOp::kModeration, [&] { return (n = mPrimary->RenameAccount(game, from, to, reason, error)) < 0; });
  return n;
}

int RoutedStore::SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                             const std::string& hash, int iterations, const std::string& reason, std::string* error) {
  int n = -1;
  OnPrimary(StoreOp::kModeration,
            [&] { return (n = mPrimary->SetPassword(game, account, salt, hash, iterations, reason, error)) < 0; });
  return n;
}

int RoutedStore::Export(const std::string& game, const std::string* type, const ExportRow& row, std::string* error) {
  int n = -1;
  OnPrimary(StoreOp::kExport, [&] { return (n = mPrimary->Export(game, type, row, error)) < 0; });
  return n;
}

int RoutedStore::SchemaVersion() {
  int version = -1;
  // A negative version is timed as a failure.
  OnPrimary(StoreOp::kSchemaVersion, [&] { return (version = mPrimary->SchemaVersion()) < 0; });
  return version;
}

bool RoutedStore::CheckWrite(std::string* error) {
  bool ok = false;
  // Checking writes only means anything on the primary.
  OnPrimary(StoreOp::kCheckWrite, [&] { return !(ok = mPrimary->CheckWrite(error)); });
  return ok;
}

int64_t RoutedStore::ReserveEvent(const std::string& key, int perMinute, int64_t now, std::string* error) {
  int64_t id = -1;
  // A negative id is timed as a failure; reservations stay on the primary.
  OnPrimary(StoreOp::kLimitEvent, [&] { return (id = mPrimary->ReserveEvent(key, perMinute, now, error)) < 0; });
  return id;
}

// ReleaseEvent answers nothing, so each release is timed as a success.
void RoutedStore::ReleaseEvent(int64_t id) {
  OnPrimary(StoreOp::kLimitEvent, [&] {
    mPrimary->ReleaseEvent(id);
    return false;
  });
}

}  // namespace hiscore
