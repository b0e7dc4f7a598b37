// A store over another store that forwards every call to it, so that a wrapper names only what
// it changes: the calls it overrides, or `Around`, which every forwarded call passes through
// (to time calls, say) without naming them one by one.
#pragma once

#include <functional>

#include "store.h"
#include "store_op.h"

namespace hiscore {

class StoreWrapper : public Store {
 public:
  // `target` outlives the wrapper.
  explicit StoreWrapper(Store* target) : mTarget(target) {}

  Store* target() const { return mTarget; }

  StoreAbilities Abilities() const override { return mTarget->Abilities(); }
  void AddScores(std::vector<GroupedScore>* group) override;
  StoreStatus List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                   std::vector<StoredScore>* scores) override;
  StoreStatus Count(const std::string& game, const std::string* type, int64_t since, int64_t* count) override;
  StoreStatus Modes(const std::string& game, std::vector<std::string>* modes) override;
  StoreStatus ModeSizes(const std::string& game, std::vector<ModeSize>* sizes) override;
  StoreStatus RankOf(const std::string& game, const std::string& guid, int within, int* rank) override;
  StoreStatus PlaceOf(const std::string& game, const std::string& type, int64_t since, const std::string& account,
                      int64_t within, int64_t* place) override;
  StoreStatus Export(const std::string& game, const std::string* type, const ExportRow& row) override;
  StoreStatus PlayerBests(const std::string& game, const std::string& type, int64_t since, int offset, int limit,
                          std::vector<StoredScore>* scores) override;
  StoreStatus PlayerPlaceOf(const std::string& game, const std::string& type, int64_t since,
                            const std::string& account, int64_t within, int64_t* place) override;
  StoreStatus RowsAbove(const std::string& game, const std::string& type, int64_t since, bool perPlayer,
                        int64_t score, int64_t within, int64_t* count) override;
  StoreStatus Account(const std::string& game, const std::string& name, AccountRecord* account) override;
  StoreStatus AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                         const std::string& hash, int iterations) override;
  StoreStatus Banned(const std::string& game, const std::string& account, bool* banned) override;
  StoreStatus AccountHolding(const std::string& game, const std::string& name, std::string* account) override;
  StoreStatus Remove(const std::string& game, const std::string& guid, const std::string& reason,
                     StoredScore* removed) override;
  StoreStatus RemoveAccountScores(const std::string& game, const std::string& account, const std::string& reason,
                                  int64_t* removed, int64_t* action) override;
  StoreStatus ResetScores(const std::string& game, const std::string* type, const std::string& reason,
                          int64_t* removed, int64_t* action) override;
  StoreStatus Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions) override;
  StoreStatus Restore(const std::string& game, int64_t removal, const std::string& reason,
                      int64_t* restored) override;
  StoreStatus SetBanned(const std::string& game, const std::string& account, bool banned,
                        const std::string& reason) override;
  StoreStatus RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                            const std::string& reason) override;
  StoreStatus SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                          const std::string& hash, int iterations, const std::string& reason) override;
  StoreStatus SchemaVersion(int* version) override;
  StoreStatus CheckWrite() override;
  StoreStatus Replication(ReplicationState* state) override;
  void DropConnections() override { mTarget->DropConnections(); }
  StoreStatus ReserveEvent(const std::string& key, int perMinute, int64_t now, int64_t* id) override;
  void ReleaseEvent(int64_t id) override;
  StoreStatus ListVersion(const std::string& game, const std::string& type, std::string* version) override;
  StoreStatus VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                              std::vector<StoredScore>* scores, std::string* version) override;

 protected:
  // Every forwarded call runs through here: `call` makes it on the target and returns its
  // status. A group of scores passes once, as kAddScore, with the status of its first score
  // that failed (else done); ReleaseEvent passes as kLimitEvent, done.
  virtual StoreStatus Around(StoreOp op, const std::function<StoreStatus()>& call) {
    (void)op;
    return call();
  }

 private:
  Store* const mTarget;
};

}  // namespace hiscore
