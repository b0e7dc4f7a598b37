// The PostgreSQL store, through libpq: several service processes share one database. What makes
// that safe lives in the database, not in a process: a unique key on game and GUID (a score is
// inserted or nothing happens), a primary key on game and account name (a name is claimed once),
// ranks read from the committed rows, so every process gives the same lists, and the limits on
// submissions and wrong passwords counted in a table all processes share.
//
// Its files: postgres_connection (connections, statements, results), postgres_schema (the
// tables), postgres_score_writes (AddScores), postgres_score_reads (lists, ranks, versions,
// export), postgres_accounts, postgres_moderation, and this class's own file (opening, the
// database's state, the limits).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "postgres_connection.h"
#include "rank_floors.h"
#include "store.h"

namespace hiscore {

class PostgresStore : public Store {
 public:
  // Connects with the libpq connection URI or key=value string, makes or moves forward the
  // tables. Refuses a database whose encoding cannot hold every text a game sends.
  static std::unique_ptr<Store> Open(const std::string& conninfo, std::string* why, bool* created,
                                     const StoreTimeouts& timeouts);
  // A store for reads only, on a database that may be a standby: nothing is made or written,
  // and no connection is made until the first call.
  static std::unique_ptr<Store> OpenForReads(const std::string& conninfo, const StoreTimeouts& timeouts);

  // Limits are counted in the database, and the lists have versions.
  StoreAbilities Abilities() const override;
  // Writes the group on the caller's thread, within its CallDeadline(): in statements of at most
  // kMaxGroup scores and no GUID of a game twice, each one round trip and one commit, which also
  // reads the places of the scores it inserts. A statement the database refuses is written again
  // score by score, so that one score fails alone.
  void AddScores(std::vector<GroupedScore>* group) override;
  StoreStatus List(const std::string& game, const std::string* type, int64_t since, int offset, int limit,
                   std::vector<StoredScore>* scores) override;
  StoreStatus Count(const std::string& game, const std::string* type, int64_t since, int64_t* count) override;
  StoreStatus Modes(const std::string& game, std::vector<std::string>* modes) override;
  StoreStatus ModeSizes(const std::string& game, std::vector<ModeSize>* sizes) override;
  StoreStatus RankOf(const std::string& game, const std::string& guid, int within, int* rank) override;
  StoreStatus PlaceOf(const std::string& game, const std::string& type, int64_t since, const std::string& account,
                      int64_t within, int64_t* place) override;
  // The board's reads (postgres_board_reads.cpp).
  StoreStatus PlayerBests(const std::string& game, const std::string& type, int64_t since, int offset, int limit,
                          std::vector<StoredScore>* scores) override;
  StoreStatus PlayerPlaceOf(const std::string& game, const std::string& type, int64_t since,
                            const std::string& account, int64_t within, int64_t* place) override;
  StoreStatus RowsAbove(const std::string& game, const std::string& type, int64_t since, bool perPlayer,
                        int64_t score, int64_t within, int64_t* count) override;
  StoreStatus Export(const std::string& game, const std::string* type, const ExportRow& row) override;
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
  void DropConnections() override;
  StoreStatus ReserveEvent(const std::string& key, int perMinute, int64_t now, int64_t* id) override;
  void ReleaseEvent(int64_t id) override;
  StoreStatus ListVersion(const std::string& game, const std::string& type, std::string* version) override;
  StoreStatus VersionedScores(const std::string& game, const std::string& type, int64_t since, int limit,
                              std::vector<StoredScore>* scores, std::string* version) override;

 private:
  PostgresStore(const std::string& conninfo, const StoreTimeouts& timeouts);

  // Writes a part of a group, no GUID of a game twice, by one statement (one round trip, one
  // commit); sets each one's result and status. Scores the statement cannot write are written
  // one by one.
  void WriteScores(const std::vector<GroupedScore*>& group);
  // Writes the part by one statement: false when the database refused it (each then needs
  // writing on its own); on a failure to reach the database, true with each score's status set.
  bool WriteGroup(const std::vector<GroupedScore*>& group);

  // Where the modes' lists end, as the groups' statements found it. Forgotten whenever a
  // connection breaks (the next may reach another server, a standby taken over, whose lists may
  // lack rows the floors counted).
  RankFloors mRankFloors;
  // Connections are made when needed, up to StoreConcurrency(), and kept.
  postgres::ConnectionPool mPool;
};

}  // namespace hiscore
