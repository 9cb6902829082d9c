#pragma once

#include <sqlite3.h>

#include <string>

#include "monitor/NMORecord.h"

namespace doridoraz {

// The anchor of the monitoring benchmarks: the monitor table of the record cache written with sqlite3 alone, one
// prepared statement and one commit per row, each row bound as the cache binds it.
class RawMonitorTable {
 public:
  explicit RawMonitorTable(const std::string& path) {
    ok_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
          sqlite3_exec(db_,
                       "CREATE TABLE IF NOT EXISTS monitor_record_table (recordId integer PRIMARY KEY AUTOINCREMENT, "
                       "date float, strategy integer, urgency integer, uploadFlag integer, uploadCount integer, "
                       "content text)",
                       nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~RawMonitorTable() { sqlite3_close(db_); }
  RawMonitorTable(const RawMonitorTable&) = delete;
  RawMonitorTable& operator=(const RawMonitorTable&) = delete;

  bool ok() const { return ok_; }
  const char* error() const { return sqlite3_errmsg(db_); }

  // Stores one ordinary record holding content; false when the insert failed.
  bool insert(const std::string& content) {
    static constexpr char kSql[] =
        "INSERT INTO monitor_record_table (date, strategy, urgency, uploadFlag, uploadCount, content) "
        "VALUES (?, ?, ?, ?, ?, ?)";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, kSql, -1, &statement, nullptr);
    sqlite3_bind_double(statement, 1, NMORecord::nowSeconds());
    sqlite3_bind_int64(statement, 2, 2);
    sqlite3_bind_int64(statement, 3, 2);
    sqlite3_bind_int64(statement, 4, 0);
    sqlite3_bind_int64(statement, 5, 0);
    sqlite3_bind_text(statement, 6, content.data(), static_cast<int>(content.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return done;
  }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

}  // namespace doridoraz
