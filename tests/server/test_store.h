// The store the tests check: a real store, opened as the service opens it, whose answers it also
// gives as the plain values the assertions compare (a rank, a count, 1 found / 0 not / -1 an
// error), each mapped from the status the store answered. Every call still goes to the real
// store; the store's own calls stay reachable by their own signatures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/store.h"
#include "store/store_wrapper.h"

namespace hiscore {
namespace test {

class TestStore : public StoreWrapper {
 public:
  // Store::Open, wrapped; null with *why when the store could not be opened.
  static std::unique_ptr<TestStore> Open(const std::string& where, std::string* why, bool* created = nullptr,
                                         const StoreTimeouts& timeouts = {});
  explicit TestStore(std::unique_ptr<Store> real) : StoreWrapper(real.get()), mReal(std::move(real)) {}

  using StoreWrapper::Account;
  using StoreWrapper::AddAccount;
  using StoreWrapper::Banned;
  using StoreWrapper::CheckWrite;
  using StoreWrapper::Count;
  using StoreWrapper::Export;
  using StoreWrapper::List;
  using StoreWrapper::ListVersion;
  using StoreWrapper::Modes;
  using StoreWrapper::ModeSizes;
  using StoreWrapper::PlaceOf;
  using StoreWrapper::RankOf;
  using StoreWrapper::Remove;
  using StoreWrapper::RemoveAccountScores;
  using StoreWrapper::Removals;
  using StoreWrapper::RenameAccount;
  using StoreWrapper::ReserveEvent;
  using StoreWrapper::ResetScores;
  using StoreWrapper::Restore;
  using StoreWrapper::SchemaVersion;
  using StoreWrapper::SetBanned;
  using StoreWrapper::SetPassword;
  using StoreWrapper::VersionedScores;

  // A group of one: what became of the score, its rank within `within`.
  AddResult AddScore(const std::string& game, const std::string& type, const StoredScore& score, std::string* error);
  AddResult AddRankedScore(const std::string& game, const std::string& type, const StoredScore& score, int within,
                           int* rank, std::string* error);
  void AddRankedScores(std::vector<GroupedScore>* group) { AddScores(group); }

  bool List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
            std::vector<StoredScore>* scores, std::string* error);
  // List from the top.
  bool Scores(const std::string& game, const std::string& type, int64_t since, int limit,
              std::vector<StoredScore>* scores, std::string* error = nullptr);
  bool Count(const std::string& game, const std::string* type, int64_t since, int64_t* count, std::string* error);
  bool Modes(const std::string& game, std::vector<std::string>* modes, std::string* error);
  bool ModeSizes(const std::string& game, std::vector<ModeSize>* sizes, std::string* error);
  // The rank; -1 on an error.
  int RankOf(const std::string& game, const std::string& guid, int within);
  int64_t PlaceOf(const std::string& game, const std::string& type, int64_t since, const std::string& account,
                  int64_t within);
  // 1 found, 0 none, -1 error.
  int Account(const std::string& game, const std::string& name, std::string* current, std::string* salt,
              std::string* hash, int* iterations, std::string* error);
  int Account(const std::string& game, const std::string& name, std::string* current, std::string* salt,
              std::string* hash, int* iterations);
  int Account(const std::string& game, const std::string& name, std::string* salt, std::string* hash,
              int* iterations);
  // kStored, kAlreadyStored (the name was taken or is kept) or kError.
  AddResult AddAccount(const std::string& game, const std::string& name, const std::string& salt,
                       const std::string& hash, int iterations, std::string* error);
  // 1 removed, 0 no such score, -1 error.
  int Remove(const std::string& game, const std::string& guid, const std::string& reason, StoredScore* removed,
             std::string* error);
  // How many were removed; -1 on error.
  int64_t RemoveAccountScores(const std::string& game, const std::string& account, const std::string& reason,
                              int64_t* action, std::string* error);
  int64_t ResetScores(const std::string& game, const std::string* type, const std::string& reason, int64_t* action,
                      std::string* error);
  bool Removals(const std::string& game, int limit, std::vector<ModerationAction>* actions, std::string* error);
  // How many were restored (0: no such removal still to restore); -1 on error.
  int64_t Restore(const std::string& game, int64_t removal, const std::string& reason, std::string* error);
  // 1 done, 0 already so, -1 error.
  int SetBanned(const std::string& game, const std::string& account, bool banned, const std::string& reason,
                std::string* error);
  // 1 banned, 0 not, -1 error.
  int Banned(const std::string& game, const std::string& account, std::string* error);
  int Banned(const std::string& game, const std::string& account);
  // 1 done, 0 no such account, 2 the new name is taken, -1 error.
  int RenameAccount(const std::string& game, const std::string& from, const std::string& to,
                    const std::string& reason, std::string* error);
  // 1 done, 0 no such account, -1 error.
  int SetPassword(const std::string& game, const std::string& account, const std::string& salt,
                  const std::string& hash, int iterations, const std::string& reason, std::string* error);
  // 1 all read, 0 stopped by `row`, -1 error.
  int Export(const std::string& game, const std::string* type, const ExportRow& row, std::string* error);
  // The version; -1 on error.
  int SchemaVersion();
  bool CheckWrite(std::string* error);
  bool ListVersion(const std::string& game, const std::string& type, std::string* version, std::string* error);
  bool VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                       std::vector<StoredScore>* scores, std::string* version, std::string* error);
  // The event's id, 0 at the limit, -1 on error.
  int64_t ReserveEvent(const std::string& key, int perMinute, int64_t now, std::string* error);
  bool VersionsLists() const { return Abilities().versionsLists; }
  bool SharesLimits() const { return Abilities().sharesLimits; }

 private:
  std::unique_ptr<Store> mReal;
};

}  // namespace test
}  // namespace hiscore
