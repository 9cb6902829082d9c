#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "monitor/NMORecord.h"

namespace doridoraz {

// The anchor of the monitoring benchmarks: the monitor table of the record cache written with sqlite3 alone, with
// what the cache needs to stay whole and nothing more (a write-ahead log synced only when it is copied into the
// file), one INSERT prepared once, and each row bound as the cache binds it.
class RawMonitorTable {
 public:
  explicit RawMonitorTable(const std::string& path) {
    ok_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
          sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_exec(db_,
                       "CREATE TABLE IF NOT EXISTS monitor_record_table (recordId integer PRIMARY KEY AUTOINCREMENT, "
                       "date float, strategy integer, urgency integer, uploadFlag integer, uploadCount integer, "
                       "content text)",
                       nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_,
                             "INSERT INTO monitor_record_table (date, strategy, urgency, uploadFlag, uploadCount, "
                             "content) VALUES (?, ?, ?, ?, ?, ?)",
                             -1, &insert_, nullptr) == SQLITE_OK;
  }
  ~RawMonitorTable() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  RawMonitorTable(const RawMonitorTable&) = delete;
  RawMonitorTable& operator=(const RawMonitorTable&) = delete;

  bool ok() const { return ok_; }
  const char* error() const { return sqlite3_errmsg(db_); }

  // Stores one ordinary record holding content in a transaction of its own; false when the insert failed.
  bool insert(const std::string& content) { return insertRow(content); }

  // Stores one ordinary record for each text of contents in one transaction, as the cache writes a burst.
  bool insertBurst(const std::vector<std::string>& contents) {
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
    for (const std::string& content : contents) {
      if (!insertRow(content)) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
      }
    }
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  bool insertRow(const std::string& content) {
    sqlite3_bind_double(insert_, 1, NMORecord::nowSeconds());
    sqlite3_bind_int64(insert_, 2, 2);
    sqlite3_bind_int64(insert_, 3, 2);
    sqlite3_bind_int64(insert_, 4, 0);
    sqlite3_bind_int64(insert_, 5, 0);
    sqlite3_bind_text(insert_, 6, content.data(), static_cast<int>(content.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    return done;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  bool ok_ = false;
};

}  // namespace doridoraz
