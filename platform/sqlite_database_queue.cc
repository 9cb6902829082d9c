#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/platform_log.h"
#include "platform/sqlite_database.h"
#include "platform/sqlite_database_damaged.h"
#include "platform/sqlite_file_layer.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;

// The queue whose block the calling thread is running, to refuse a nested call instead of deadlocking.
thread_local const SqliteDatabaseQueue* runningQueue = nullptr;

// After a look at a file that seemed damaged met an I/O error, the file is looked at again no sooner than this, then
// twice as long after each such look, up to kLongestWaitForALook: meanwhile a call that meets the failure costs its
// own reads alone, without a look at the whole file or a line in the log.
constexpr Duration kFirstWaitForALook = 10s;
constexpr Duration kLongestWaitForALook = 10min;
// An I/O error met at the same place by this many looks, the last at least kIoErrorStaysFor after the first, is a
// failure that stays (a sector that can never be read): the file counts as damaged. With the waits above, the fourth
// look, 70 s after the first, confirms it.
constexpr int kLooksThatConfirmAnIoError = 3;
constexpr Duration kIoErrorStaysFor = 60s;

// A file renamed within its folder keeps a name, which only a look at the file's own name tells: taken at most this
// often, so that a call costs no look at a name but now and then.
constexpr Duration kNameLookedUpEvery = 1s;

// The files SQLite keeps beside a database: a new file put in its place must not take them for its own.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

// Copies the database that from reads into a new file at name in folder, in place of whatever is there: into a
// temporary file beside it first, synced, which then takes name's place, the companions of the file that was there
// removed first. A failure leaves no temporary file behind; a process killed meanwhile leaves one that the next copy,
// or the next opening of the file (openFileLocked), removes.
Result copyIntoNewFile(SqliteDatabase& from, const HeldFolder& folder, const std::string& name) {
  std::string temporary;
  Expected<int> made = createTemporaryFile(folder, name, &temporary);
  if (!made.ok()) {
    return made.result();
  }
  // Open, and so locked, until the file has taken name's place. Closing it drops the locks that this process holds on
  // the file, so it is closed before a connection opens the file again.
  FileDescriptor lock(*made);
  Result copied = [&]() -> Result {
    Expected<HeldFolder> own = folder.duplicate();
    if (!own.ok()) {
      return own.result();
    }
    Expected<std::unique_ptr<SqliteDatabase>> copy = SqliteDatabase::open(std::move(own).value(), temporary);
    if (!copy.ok()) {
      return copy.result();
    }
    // The copy is worth nothing until it is whole and in place: no journal, so that nothing beside it is left over.
    if (Result off = (*copy)->execute("PRAGMA journal_mode=OFF"); !off.ok()) {
      return off;
    }
    if (Result written = from.copyInto(**copy); !written.ok()) {
      return written;
    }
    copy->reset();
    if (::fsync(lock.get()) != 0) {
      return Result::fromErrno("fsync", errno);
    }
    for (const char* companion : kCompanions) {
      if (Result removed = removeFile(folder, name + companion); !removed.ok()) {
        return removed;
      }
    }
    if (::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) {
      return Result::fromErrno("rename", errno);
    }
    return syncFolderOf(folder, name);
  }();
  if (!copied.ok()) {
    (void)::unlinkat(folder.fd(), temporary.c_str(), 0);
  }
  return copied;
}

std::string secondsText(Duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

}  // namespace

Result SqliteDatabaseQueue::inDatabase(const Block& block) { return run(block, /*runAgainOnFreshFile=*/false); }

Result SqliteDatabaseQueue::inDatabaseReplacingDamaged(const Block& block) {
  return run(block, /*runAgainOnFreshFile=*/true);
}

Result SqliteDatabaseQueue::run(const Block& block, bool runAgainOnFreshFile) {
  if (runningQueue == this) {
    return Result::failure(SQLITE_MISUSE, "inDatabase: called from inside a block of the same database queue");
  }
  // A look at the file that starts once this call is made, by whichever call, tells what a look at its start would.
  const uint64_t looksBefore = looks_.load();
  std::lock_guard<std::mutex> lock(mu_);
  for (bool firstRun = true;; firstRun = false) {
    if (Result opened = openLocked(); !opened.ok()) {
      return opened;
    }
    // A file taken away before this call: what the connection holds goes to a new file before the block runs, and no
    // block runs on a file known to be taken away until that is done. Calls that waited for their turn meanwhile
    // share the look that the call before them took after its block.
    if (newFileFailed_ || looks_.load() == looksBefore) {
      if (Result followed = followTakenAwayFileLocked(); !followed.ok()) {
        return followed;
      }
    }
    const uint64_t writingBefore = database_->writingStatementsRun();
    Result result = runBlockLocked(block);
    // Blocks may go on past a failed statement (each insert of a burst is its own outcome), so the connection, not
    // the block's result, tells whether the file was found damaged or the connection is unfit.
    const Result damageMet = database_->damageFound().ok() ? result : database_->damageFound();
    const bool closing = mayBeDatabaseDamage(damageMet) || !database_->connectionFailure().ok();
    // What a block wrote into a file taken away meanwhile is in the new file before the block's outcome is told; what
    // a connection about to be closed holds of a file taken away is copied before it goes.
    if (closing || database_->writingStatementsRun() != writingBefore) {
      if (Result followed = followTakenAwayFileLocked(); !followed.ok()) {
        return followed;
      }
    }
    // A new file, when the connection was followed there, holds all that the old one read: what it met went with it.
    const Result damage = database_->damageFound().ok() ? result : database_->damageFound();
    if (!mayBeDatabaseDamage(damage)) {
      if (!database_->connectionFailure().ok()) {
        closeLocked();
      }
      return result;
    }
    if (!replaceDamagedFileLocked(damage)) {
      return result;
    }
    if (!runAgainOnFreshFile || !firstRun) {
      return result.ok() ? damage : result;
    }
  }
}

Result SqliteDatabaseQueue::openLocked() {
  if (database_) {
    return Result::success();
  }
  Expected<std::unique_ptr<SqliteDatabase>> opened = openFileLocked();
  if (!opened.ok() && mayBeDatabaseDamage(opened.result())) {
    // A read that failed for a moment while opening looks like damage too: a file found sound fails this call only,
    // the fresh connection then open for the next.
    if (!replaceDamagedFileLocked(opened.result())) {
      return opened.result();
    }
    opened = openFileLocked();
  }
  if (!opened.ok()) {
    return opened.result();
  }
  database_ = std::move(opened).value();
  // Just found at its name: as good as a look.
  looks_.fetch_add(1);
  return Result::success();
}

Expected<std::unique_ptr<SqliteDatabase>> SqliteDatabaseQueue::openFileLocked() const {
  Expected<HeldFolder> folder = path_.folder();
  if (!folder.ok()) {
    return folder.result();
  }
  // A run killed while it copied a file taken away into a new one (copyIntoNewFile) left a temporary file as large as
  // the database, which only the next copy would remove: each opening removes it too, so that no file in use keeps one
  // for good. Never one that a copy still running holds locked. At openings only, to keep the look off the calls.
  removeLeftoverTemporaryFiles(*folder, path_.fileName());
  return SqliteDatabase::open(std::move(folder).value(), path_.fileName(), mode_);
}

Result SqliteDatabaseQueue::runBlockLocked(const Block& block) {
  const SqliteDatabaseQueue* outer = runningQueue;
  runningQueue = this;
  Result result = block(*database_);
  runningQueue = outer;
  return result;
}

void SqliteDatabaseQueue::closeLocked() {
  if (database_) {
    // SQLite removes the log of the last connection closed once it has copied it into the file; where it could not
    // read the file, it might remove the log with the commits that it alone holds. A connection whose file was taken
    // away would remove, by their names, the log and index of the file now in its place.
    database_->keepFilesAsTheyAreOnClose();
    database_.reset();
  }
}

// ---- A file taken away while its connection is open

bool SqliteDatabaseQueue::fileTakenAwayLocked() {
  // Counted before the look: a call that finds the count moved since it was made knows that a look began after that.
  looks_.fetch_add(1);
  if (database_->fileWasRemoved()) {
    return true;
  }
  const MonoTime now = processClock().monotonicNow();
  if (now < nextNameLookup_) {
    return false;
  }
  nextNameLookup_ = now + kNameLookedUpEvery;
  return database_->fileHasMoved();
}

Result SqliteDatabaseQueue::followTakenAwayFileLocked() {
  if (!fileTakenAwayLocked()) {
    newFileFailed_ = false;
    return Result::success();
  }
  const std::string path = path_.name();
  Expected<std::unique_ptr<SqliteDatabase>> fresh = copyIntoNewFileLocked();
  if (!fresh.ok()) {
    // Tried again at the next call; said once for a run of calls that cannot.
    if (!newFileFailed_) {
      newFileFailed_ = true;
      platformLog(
          "SQLite database %s was taken away while open, and no new file can be made in its place now (%s): the open "
          "connection keeps what it holds",
          path.c_str(), fresh.result().message().c_str());
    }
    return fresh.result();
  }
  newFileFailed_ = false;
  closeLocked();
  database_ = std::move(fresh).value();
  // Looks that met an I/O error looked at the file taken away.
  ioErrorLooks_ = {};
  platformLog("SQLite database %s was taken away while open: what it held is in a new file in its place", path.c_str());
  return Result::success();
}

Expected<std::unique_ptr<SqliteDatabase>> SqliteDatabaseQueue::copyIntoNewFileLocked() {
  Expected<HeldFolder> walked = path_.folder();
  if (!walked.ok()) {
    return walked.result();
  }
  Expected<HeldFileName> held = heldFileName(std::move(walked).value(), path_.fileName());
  if (!held.ok()) {
    return held.result();
  }
  if (Result copied = copyIntoNewFile(*database_, *held->folder, held->file); !copied.ok()) {
    return copied;
  }
  Expected<HeldFolder> folder = held->folder->duplicate();
  if (!folder.ok()) {
    return folder.result();
  }
  return SqliteDatabase::open(std::move(folder).value(), held->file, mode_);
}

// ---- Damaged files

bool SqliteDatabaseQueue::replaceDamagedFileLocked(const Result& failure) {
  // SQLite keeps what the connection read before the failure, so only a fresh connection reads the file as it is.
  closeLocked();
  if (mode_.damagedCopiesKept <= 0) {
    return false;
  }
  const MonoTime now = processClock().monotonicNow();
  if (ioErrorLooks_.looks > 0 && now < ioErrorLooks_.nextLook) {
    // The last look met an I/O error a moment ago: this call fails at its own cost.
    ++ioErrorLooks_.callsWithoutALook;
    return false;
  }
  // Found already: only an open that found the path meets a damaged file.
  const std::string path = path_.name();
  Expected<HeldFolder> folder = path_.folder();
  Expected<HeldFileName> held =
      folder.ok() ? heldFileName(std::move(folder).value(), path_.fileName()) : Expected<HeldFileName>(folder.result());
  std::vector<std::string> places;
  const Result verdict = held.ok() ? lookForDatabaseDamage(held->name, sqliteFileLayer(), &places) : held.result();
  if (verdict.ok()) {
    if (ioErrorLooks_.looks > 0) {
      platformLog(
          "SQLite database %s is read without an I/O error again, after %d looks that met one and %llu failed calls "
          "meanwhile: it stays",
          path.c_str(), ioErrorLooks_.looks, static_cast<unsigned long long>(ioErrorLooks_.callsWithoutALook));
    } else {
      platformLog("SQLite database %s seemed damaged (%s), but a fresh connection finds it sound: it stays",
                  path.c_str(), failure.message().c_str());
    }
    ioErrorLooks_ = {};
    return false;
  }
  if (isDamagedDatabaseFailure(verdict)) {
    ioErrorLooks_ = {};
    return setDamagedFileAsideLocked(failure);
  }
  if ((verdict.code() & 0xff) == SQLITE_IOERR) {
    return lookMetAnIoErrorLocked(failure, verdict, std::move(places), now);
  }
  // The look could not be made now (no descriptor left, say): the next call that meets the damage looks again.
  return false;
}

bool SqliteDatabaseQueue::lookMetAnIoErrorLocked(const Result& failure, const Result& verdict,
                                                 std::vector<std::string> places, MonoTime now) {
  IoErrorLooks& looks = ioErrorLooks_;
  if (looks.looks == 0) {
    // A disk that fails now and then makes a sound file look damaged: a look that met a failed read proves nothing by
    // itself. Said once for the run of looks that meet one.
    platformLog(
        "SQLite database %s seemed damaged (%s), but the look that would confirm it met an I/O error: it stays (%s); "
        "it "
        "is looked at again no sooner than in %s, and an I/O error that stays at one place counts as damage",
        path_.name().c_str(), failure.message().c_str(), verdict.message().c_str(),
        secondsText(kFirstWaitForALook).c_str());
    looks = IoErrorLooks{1, now, now + kFirstWaitForALook, kFirstWaitForALook, std::move(places), 0};
    return false;
  }
  ++looks.looks;
  // Only the places that every look of the run met.
  std::erase_if(looks.places, [&places](const std::string& place) {
    return std::find(places.begin(), places.end(), place) == places.end();
  });
  if (looks.places.empty()) {
    // The errors came elsewhere this time (a disk that fails now and then): the run of looks at one place starts anew.
    looks.looks = 1;
    looks.first = now;
    looks.places = std::move(places);
  }
  if (looks.looks >= kLooksThatConfirmAnIoError && now - looks.first >= kIoErrorStaysFor) {
    const Result stays = Result::failure(
        SQLITE_IOERR, "an I/O error that stays: " + looks.places.front() + ", met by " + std::to_string(looks.looks) +
                          " looks over " + secondsText(std::chrono::duration_cast<Duration>(now - looks.first)));
    ioErrorLooks_ = {};
    return setDamagedFileAsideLocked(stays);
  }
  looks.wait = std::min(looks.wait * 2, Duration(kLongestWaitForALook));
  looks.nextLook = now + looks.wait;
  return false;
}

bool SqliteDatabaseQueue::setDamagedFileAsideLocked(const Result& failure) {
  const std::string path = path_.name();
  Expected<HeldFolder> folder = path_.folder();
  Expected<std::string> copy =
      folder.ok() ? moveDamagedDatabaseAside(*folder, path_.fileName(), mode_.damagedCopiesKept, processClock().nowMs())
                  : Expected<std::string>(folder.result());
  if (!copy.ok()) {
    platformLog("SQLite database %s is damaged (%s) and cannot be moved aside: %s", path.c_str(),
                failure.message().c_str(), copy.result().message().c_str());
    return false;
  }
  filesReplaced_.fetch_add(1);
  platformLog("SQLite database %s is damaged (%s): kept as %s, a new file takes its place", path.c_str(),
              failure.message().c_str(), copy->c_str());
  return true;
}

void SqliteDatabaseQueue::close() {
  std::lock_guard<std::mutex> lock(mu_);
  database_.reset();
}

Expected<uint64_t> SqliteDatabaseQueue::fileSize() const {
  Expected<HeldFolder> folder = path_.folder();
  if (!folder.ok()) {
    return folder.result();
  }
  struct stat info {};
  if (::fstatat(folder->fd(), path_.fileName().c_str(), &info, 0) != 0) {
    return Result::fromErrno("stat", errno);
  }
  return static_cast<uint64_t>(info.st_size);
}

Expected<uint64_t> SqliteDatabaseQueue::fileSizeWithLog() const {
  Expected<HeldFolder> folder = path_.folder();
  if (!folder.ok()) {
    return folder.result();
  }
  struct stat main {};
  if (::fstatat(folder->fd(), path_.fileName().c_str(), &main, 0) != 0) {
    return Result::fromErrno("stat", errno);
  }
  struct stat log {};
  const bool hasLog = ::fstatat(folder->fd(), (path_.fileName() + "-wal").c_str(), &log, 0) == 0;
  return static_cast<uint64_t>(main.st_size) + (hasLog ? static_cast<uint64_t>(log.st_size) : 0);
}

}  // namespace doridoraz
