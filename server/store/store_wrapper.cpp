// Forwarding every call of a wrapped store.
#include "store_wrapper.h"

namespace hiscore {

// Returns nothing because each score in the group carries its own status, yet Around sees one
// status for the whole batch, so a wrapper that counts failures counts the batch as one call.
void StoreWrapper::AddScores(std::vector<GroupedScore>* group) {
  // The batch's first failure is the call's status, for what overrides Around (the metrics count
  // the call failed); the scores carry their own.
  Around(StoreOp::kAddScore, [&] {
    // The target fills in each GroupedScore's status, and only after it returns can the loop below
    // pick out the first one that failed.
    mTarget->AddScores(group);
    for (const GroupedScore& g : *group) {
      // Only failed() statuses (unavailable or past the deadline) count: a batch whose statuses
      // are Done, Conflict, Unavailable reports Unavailable, while Done, Conflict reports done.
      if (g.status.failed()) return g.status;
    }
    return StoreStatus::Done();
  });
}

// Each forwarder below captures its arguments by reference in a lambda and returns whatever Around
// returns, which by default is the target's own status; output pointers are filled by the target,
// not here.
StoreStatus StoreWrapper::List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                               std::vector<StoredScore>* scores) {
  // Around decides whether and when the call runs, so an override that skips call() leaves the
  // output vector as the caller gave it.
  return Around(StoreOp::kList, [&] { return mTarget->List(game, type, since, offset, limit, scores); });
}

StoreStatus StoreWrapper::Count(const std::string& game, const std::string* type, int64_t since, int64_t* count) {
  return Around(StoreOp::kCount, [&] { return mTarget->Count(game, type, since, count); });
}

StoreStatus StoreWrapper::Modes(const std::string& game, std::vector<std::string>* modes) {
  return Around(StoreOp::kModes, [&] { return mTarget->Modes(game, modes); });
}

StoreStatus StoreWrapper::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes) {
  return Around(StoreOp::kModeSizes, [&] { return mTarget->ModeSizes(game, sizes); });
}

StoreStatus StoreWrapper::RankOf(const std::string& game, const std::string& guid, int within, int* rank) {
  return Around(StoreOp::kRankOf, [&] { return mTarget->RankOf(game, guid, within, rank); });
}

StoreStatus StoreWrapper::PlaceOf(const std::string& game, const std::string& type, int64_t since,
                                  const std::string& account, int64_t within, int64_t* place) {
  return Around(StoreOp::kPlaceOf, [&] { return mTarget->PlaceOf(game, type, since, account, within, place); });
}

StoreStatus StoreWrapper::Export(const std::string& game, const std::string* type, const ExportRow& row) {
  return Around(StoreOp::kExport, [&] { return mTarget->Export(game, type, row); });
}

// Counted as kList, like List and VersionedScores, so the metrics do not separate listing each
// player's best from listing every score.
StoreStatus StoreWrapper::PlayerBests(const std::string& game, const std::string& type, int64_t since, int offset,
                                      int limit, std::vector<StoredScore>* scores) {
  return Around(StoreOp::kList, [&] { return mTarget->PlayerBests(game, type, since, offset, limit, scores); });
}

StoreStatus StoreWrapper::PlayerPlaceOf(const std::string& game, const std::string& type, int64_t since,
                                        const std::string& account, int64_t within, int64_t* place) {
  // Counted as kPlaceOf, as PlaceOf and RowsAbove are, so all three place lookups share one
  // metric.
  return Around(StoreOp::kPlaceOf, [&] { return mTarget->PlayerPlaceOf(game, type, since, account, within, place); });
}

StoreStatus StoreWrapper::RowsAbove(const std::string& game, const std::string& type, int64_t since, bool perPlayer,
                                    int64_t score, int64_t within, int64_t* count) {
  return Around(StoreOp::kPlaceOf, [&] { return mTarget->RowsAbove(game, type, since, perPlayer, score, within, count); });
}

StoreStatus StoreWrapper::Account(const std::string& game, const std::string& name, AccountRecord* account) {
  return Around(StoreOp::kAccount, [&] { return mTarget->Account(game, name, account); });
}

StoreStatus StoreWrapper::AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                                     const std::string& hash, int iterations) {
  return Around(StoreOp::kAddAccount, [&] { return mTarget->AddAccount(game, name, salt, hash, iterations); });
}

StoreStatus StoreWrapper::Banned(const std::string& game, const std::string& account, bool* banned) {
  return Around(StoreOp::kBanned, [&] { return mTarget->Banned(game, account, banned); });
}

StoreStatus StoreWrapper::AccountHolding(const std::string& game, const std::string& name, std::string* account) {
  // Shares kAccount with Account, so that metric's count is the sum of both kinds of lookup.
  return Around(StoreOp::kAccount, [&] { return mTarget->AccountHolding(game, name, account); });
}

StoreStatus StoreWrapper::Remove(const std::string& game, const std::string& guid, const std::string& reason,
                                 StoredScore* removed) {
  // Every moderation call passes as kModeration, from Remove through SetPassword and including the
  // read-only Removals, so one metric counts them all.
  return Around(StoreOp::kModeration, [&] { return mTarget->Remove(game, guid, reason, removed); });
}

StoreStatus StoreWrapper::RemoveAccountScores(const std::string& game, const std::string& account,
                                              const std::string& reason, int64_t* removed, int64_t* action) {
  return Around(StoreOp::kModeration,
                [&] { return mTarget->RemoveAccountScores(game, account, reason, removed, action); });
}

StoreStatus StoreWrapper::ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                                      int64_t* removed, int64_t* action) {
  return Around(StoreOp::kModeration, [&] { return mTarget->ResetScores(game, type, reason, removed, action); });
}

StoreStatus StoreWrapper::Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions) {
  return Around(StoreOp::kModeration, [&] { return mTarget->Removals(game, limit, actions); });
}

StoreStatus StoreWrapper::Restore(const std::string& game, int64_t removal, const std::string& reason,
                                  int64_t* restored) {
  return Around(StoreOp::kModeration, [&] { return mTarget->Restore(game, removal, reason, restored); });
}

StoreStatus StoreWrapper::SetBanned(const std::string& game, const std::string& account, bool banned,
                                    const std::string& reason) {
  return Around(StoreOp::kModeration, [&] { return mTarget->SetBanned(game, account, banned, reason); });
}

StoreStatus StoreWrapper::RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                                        const std::string& reason) {
  return Around(StoreOp::kModeration, [&] { return mTarget->RenameAccount(game, from, to, reason); });
}

StoreStatus StoreWrapper::SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                                      const std::string& hash, int iterations, const std::string& reason) {
  return Around(StoreOp::kModeration,
                [&] { return mTarget->SetPassword(game, account, salt, hash, iterations, reason); });
}

// kSchemaVersion and kCheckWrite each have a metric of their own, apart from the data calls.
StoreStatus StoreWrapper::SchemaVersion(int* version) {
  return Around(StoreOp::kSchemaVersion, [&] { return mTarget->SchemaVersion(version); });
}

StoreStatus StoreWrapper::CheckWrite() {
  return Around(StoreOp::kCheckWrite, [&] { return mTarget->CheckWrite(); });
}

// Not a call the metrics name: the read database's watch makes it, around its own timing.
StoreStatus StoreWrapper::Replication(ReplicationState* state) { return mTarget->Replication(state); }

StoreStatus StoreWrapper::ReserveEvent(const std::string& key, int perMinute, int64_t now, int64_t* id) {
  // ReserveEvent and ReleaseEvent share kLimitEvent, so a reservation and its release count as two
  // calls under one name.
  return Around(StoreOp::kLimitEvent, [&] { return mTarget->ReserveEvent(key, perMinute, now, id); });
}

// The target's ReleaseEvent returns no status, so Around always sees done here: a wrapper can time
// the call but never count it as failed.
void StoreWrapper::ReleaseEvent(int64_t id) {
  Around(StoreOp::kLimitEvent, [&] {
    mTarget->ReleaseEvent(id);
    return StoreStatus::Done();
  });
}

StoreStatus StoreWrapper::ListVersion(const std::string& game, const std::string& type, std::string* version) {
  return Around(StoreOp::kListVersion, [&] { return mTarget->ListVersion(game, type, version); });
}

StoreStatus StoreWrapper::VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                                          std::vector<StoredScore>* scores, std::string* version) {
  // Although it also yields a version, this call is counted under kList, not kListVersion.
  return Around(StoreOp::kList, [&] { return mTarget->VersionedScores(game, type, since, limit, scores, version); });
}

}  // namespace hiscore
