// A score as the SQLite store's reads select it: name, account, score, data, version, guid,
// created, type, in that order, from column 0.
#pragma once

#include "sqlite_statements.h"
#include "store.h"

namespace hiscore {

inline StoredScore ReadScore(Statement& row) {
  StoredScore s;
  s.name = row.Text(0);
  s.account = row.Text(1);
  s.score = static_cast<int32_t>(row.Integer(2));
  s.data = row.Text(3);
  s.version = row.Text(4);
  s.guid = row.Text(5);
  s.created = row.Integer(6);
  s.type = row.Text(7);
  return s;
}

}  // namespace hiscore
