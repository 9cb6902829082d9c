#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/sqlite_database.h"

namespace doridoraz {

// What the two record tables share: the table's name and creation, deletes by id, and statements run through the
// cache's one database queue. Any thread: every statement runs on the database queue.
// Whether the table was created belongs to this object, so a second cache, or a fresh database, creates its own.
class NMORecordDao {
 public:
  NMORecordDao(const NMORecordDao&) = delete;
  NMORecordDao& operator=(const NMORecordDao&) = delete;

  const std::shared_ptr<SqliteDatabaseQueue>& database() const { return database_; }
  const std::string& tableName() const { return tableName_; }

  // Runs the table's CREATE statement until it has once succeeded in the file the database queue has now; true once it
  // has. A file that SQLite finds damaged there, or at any later statement, is replaced by a fresh one when the
  // database queue keeps damaged copies and a fresh connection finds it damaged too, and this table is then made again
  // in the fresh file.
  // On failure writes "ERROR 建表失败" to the platform log, then the cause on a line of its own, and returns false (the
  // next operation tries again).
  bool createTableIfNotCreated();
  // Inside a block on the database queue: makes the table in the file the block runs on unless it was made there
  // already. A table made in a file that replaced a damaged one numbers its records above every id a query of this
  // object handed out, so that a cursor or a record held from the old file never names a record of the new one.
  Result makeTableWith(SqliteDatabase& db);

  // Per id "DELETE FROM <table> WHERE recordId = ?", each alone, then vacuum().
  // False for an empty list, or when any delete failed; the other deletes are still made.
  bool deleteRecordsByIds(const std::vector<int64_t>& ids);

 protected:
  NMORecordDao(std::shared_ptr<SqliteDatabaseQueue> database, std::string tableName, std::string createStatement);
  ~NMORecordDao() = default;

  // The statement text with "%@" replaced by the table name.
  std::string statement(const char* pattern) const;
  // Gives the pages that deletes freed back to the file system (an incremental vacuum, whose outcome is ignored),
  // then copies the write-ahead log (if any) into the file and empties it, so that the file shrinks with the rows
  // deleted.
  static void vacuum(SqliteDatabase& db);

  // Inserts each record alone, with the values columnsOf gives in the INSERT's column order.
  template <typename Record>
  bool insertEach(const char* insertPattern, const std::vector<Record>& records,
                  SqliteValues (*columnsOf)(const Record&)) {
    return runForEach(insertPattern, records, columnsOf, /*vacuumAfter=*/false);
  }
  // Rewrites each record's row alone: the values columnsOf gives, then recordId for the WHERE condition.
  template <typename Record>
  bool updateEach(const char* updatePattern, const std::vector<Record>& records,
                  SqliteValues (*columnsOf)(const Record&)) {
    return runForEach(
        updatePattern, records,
        [columnsOf](const Record& record) {
          SqliteValues args = columnsOf(record);
          args.emplace_back(record.recordId);
          return args;
        },
        /*vacuumAfter=*/false);
  }

  // Runs a query on the database queue and turns each row into a record with fromRow. A query that finds the file
  // damaged runs again on the fresh file that replaces it.
  template <typename Record>
  Expected<std::vector<Record>> queryRecords(const std::string& sql, const SqliteValues& args,
                                             Record (*fromRow)(const SqliteRow&)) {
    if (!createTableIfNotCreated()) {
      return Result::failure(Result::kGeneric, "table not created: " + tableName_);
    }
    std::vector<Record> records;
    Result result = inDatabaseWithTable([&](SqliteDatabase& db) {
      records.clear();
      Result read = db.query(sql, args, [&](const SqliteRow& row) { records.push_back(fromRow(row)); });
      // Noted before another block can replace the file and number a fresh table.
      for (const Record& record : records) {
        noteIdHandedOut(record.recordId);
      }
      return read;
    });
    if (!result.ok()) {
      return result;
    }
    return records;
  }
  // Runs block on the database queue with the table made in the file it runs on; a block that finds the file damaged
  // runs again on the fresh file that replaces it, which holds nothing of what the first run did.
  Result inDatabaseWithTable(const std::function<Result(SqliteDatabase&)>& block);

 private:
  // Runs the statement of pattern once per item with the values argsOf gives for it, as runEach. False for an empty
  // list, or when the table cannot be made.
  template <typename Item, typename ArgsOf>
  bool runForEach(const char* pattern, const std::vector<Item>& items, const ArgsOf& argsOf, bool vacuumAfter) {
    if (items.empty() || !createTableIfNotCreated()) {
      return false;
    }
    std::vector<SqliteValues> argsList;
    argsList.reserve(items.size());
    for (const Item& item : items) {
      argsList.push_back(argsOf(item));
    }
    return runEach(statement(pattern), argsList, vacuumAfter);
  }
  // Runs sql once per element of argsList, each in its own implicit transaction, in one call on the database queue.
  // True only when every run succeeded; a failing run does not stop the others. vacuumAfter runs "vacuum" at the end.
  bool runEach(const std::string& sql, const std::vector<SqliteValues>& argsList, bool vacuumAfter);
  void noteIdHandedOut(int64_t id);

  const std::shared_ptr<SqliteDatabaseQueue> database_;
  const std::string tableName_;
  const std::string createStatement_;
  // 1 + the database queue's filesReplaced() of the file in which the table was made; 0 while it was not made.
  std::atomic<uint64_t> createdInFile_{0};
  // The highest record id a query handed out, whichever file it came from.
  std::atomic<int64_t> highestIdHandedOut_{0};
  // The attempts to make the table that failed since it was last made: every store tries again, so a disk that stays
  // full would otherwise log two lines a record.
  std::atomic<uint64_t> tableFailuresInARow_{0};
};

}  // namespace doridoraz
