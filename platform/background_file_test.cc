#include "platform/background_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/dispatch.h"
#include "testing/mock_time.h"
#include "testing/removed_by_another_process.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Each file over the queue of a mock-time environment; every rename of a finished write and every removal is counted,
// and both stop as a crash would while crash_ is set.
class BackgroundFileTest : public ::testing::Test {
 protected:
  BackgroundFileTest() {
    setBeforeRenameHookForTesting([this](const std::string& path) {
      if (crash_) {
        ++crashes_;
        return *crash_;
      }
      renamed_.push_back(path);
      return Result::success();
    });
    setBeforeRemoveHookForTesting([this](const std::string&) {
      if (crash_) {
        ++crashes_;
        return *crash_;
      }
      ++removals_;
      return Result::success();
    });
  }
  ~BackgroundFileTest() override {
    setBeforeRenameHookForTesting(nullptr);
    setBeforeRemoveHookForTesting(nullptr);
  }

  std::unique_ptr<BackgroundFile> makeFile(size_t maxReadBytes = 1024) {
    return std::make_unique<BackgroundFile>(path_, queue_, maxReadBytes, failureLog());
  }
  // Lines "file: <failure>" into failures_.
  std::shared_ptr<WriteFailureLog> failureLog() {
    return std::make_shared<WriteFailureLog>("file", [this](const std::string& line) { failures_.push_back(line); });
  }
  static BackgroundFile::Contents text(std::string contents) {
    return [contents] { return Expected<std::string>(contents); };
  }
  std::string onDisk() const {
    Expected<std::string> read = readWholeFile(path_);
    return read.ok() ? *read : "(" + read.result().message() + ")";
  }

  MockTimeEnvironment env_;
  ScopedTempDir dir_;
  const std::string path_ = dir_.file("store.plist");
  std::shared_ptr<TaskQueue> queue_ = createSerialQueue("files");
  std::vector<std::string> renamed_;
  int removals_ = 0;
  std::optional<Result> crash_;
  int crashes_ = 0;
  std::vector<std::string> failures_;
};

TEST_F(BackgroundFileTest, ABurstOfWritesCostsOneWriteOfTheLastContents) {
  auto file = makeFile();
  for (int n = 1; n <= 50; ++n) {
    file->write(text("version " + std::to_string(n)));
  }
  env_.runUntilIdle();
  EXPECT_TRUE(renamed_.empty()) << "written before the burst was over";
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  EXPECT_EQ(std::vector<std::string>{path_}, renamed_);
  EXPECT_EQ("version 50", onDisk());

  // The next change is written on its own, a delay later.
  file->write(text("version 51"));
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  EXPECT_EQ(2u, renamed_.size());
  EXPECT_EQ("version 51", onDisk());
  EXPECT_TRUE(failures_.empty());
}

TEST_F(BackgroundFileTest, ChangesReachTheFileInTheOrderTheyWereMade) {
  ASSERT_TRUE(writeFileAtomically(path_, "old").ok());
  renamed_.clear();
  auto file = makeFile();
  // A removal after a write that still waits wins over it, and is not held back.
  file->write(text("new"));
  file->remove();
  env_.runUntilIdle();
  EXPECT_FALSE(std::filesystem::exists(path_));
  env_.fastForwardBy(1s);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(renamed_.empty());
  // A write after a removal that still waits writes what it is given, and no more.
  ASSERT_TRUE(writeFileAtomically(path_, "old").ok());
  file->remove();
  file->write(text("after"));
  env_.fastForwardBy(1s);
  EXPECT_EQ("after", onDisk());
}

TEST_F(BackgroundFileTest, WhatStillWaitsIsAppliedWhenTheFileObjectGoes) {
  auto file = makeFile();
  file->write(text("last words"));
  file.reset();
  EXPECT_EQ("last words", onDisk());
  // The queue's task, when it comes, finds nothing left to do.
  env_.fastForwardBy(1s);
  EXPECT_EQ(1u, renamed_.size());
}

TEST_F(BackgroundFileTest, AFailedWriteIsReportedAndLeavesTheFileAsItWas) {
  ASSERT_TRUE(writeFileAtomically(path_, "kept").ok());
  auto file = makeFile();
  file->write([] { return Expected<std::string>(Result::failure(Result::kGeneric, "cannot be written")); });
  env_.fastForwardBy(1s);
  EXPECT_EQ(std::vector<std::string>{"file: cannot be written"}, failures_);
  EXPECT_EQ("kept", onDisk());

  auto unwritable = std::make_unique<BackgroundFile>(dir_.file("missing/store.plist"), queue_, 1024, failureLog());
  unwritable->write(text("x"));
  env_.fastForwardBy(1s);
  ASSERT_EQ(2u, failures_.size());
  EXPECT_NE(std::string::npos, failures_[1].find("No such file or directory")) << failures_[1];
}

// A write or removal that fails (a crash before its rename or removal stands for a passing fault) waits, and the next
// chance applies it: the next change in its place, a flush, the object's end, or the store's next use.
TEST_F(BackgroundFileTest, AChangeThatFailedIsAppliedAgainAtTheNextChance) {
  enum class Chance { kNextChange, kFlush, kEnd, kUse };
  struct Case {
    const char* name;
    bool removal;
    Chance chance;
    std::optional<std::string> after;  // the file's text after the chance; none for no file
  };
  const Case cases[] = {
      {"write, then the next change", false, Chance::kNextChange, "newer"},
      {"write, then a flush", false, Chance::kFlush, "new"},
      {"write, then the object's end", false, Chance::kEnd, "new"},
      {"write, then the store's next use", false, Chance::kUse, "new"},
      {"removal, then a write in its place", true, Chance::kNextChange, "newer"},
      {"removal, then a flush", true, Chance::kFlush, std::nullopt},
      {"removal, then the object's end", true, Chance::kEnd, std::nullopt},
      {"removal, then the store's next use", true, Chance::kUse, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileAtomically(path_, "old").ok());
    failures_.clear();
    auto file = makeFile();
    crash_ = Result::failure(EIO, "crash");
    if (c.removal) {
      file->remove();
    } else {
      file->write(text("new"));
    }
    env_.fastForwardBy(1s);
    EXPECT_EQ("old", onDisk());
    crash_.reset();
    // Nothing tries it again on its own: no timer repeats a failed change.
    env_.fastForwardBy(1min);
    EXPECT_EQ("old", onDisk());

    switch (c.chance) {
      case Chance::kNextChange:
        file->write(text("newer"));
        env_.fastForwardBy(1s);
        break;
      case Chance::kFlush:
        file->flush();
        break;
      case Chance::kEnd:
        file.reset();
        break;
      case Chance::kUse:
        file->applyFailedChangeSoon();
        EXPECT_EQ("old", onDisk()) << "the use waited for the disk";
        env_.runUntilIdle();
        break;
    }
    if (c.after) {
      EXPECT_EQ(*c.after, onDisk());
    } else {
      EXPECT_FALSE(std::filesystem::exists(path_));
    }
    EXPECT_EQ((std::vector<std::string>{"file: crash", "file: written again after 1 failed write"}), failures_);
    // Applied: the next use costs nothing.
    const size_t renames = renamed_.size();
    const int removals = removals_;
    if (file) {
      file->applyFailedChangeSoon();
      env_.fastForwardBy(1s);
    }
    EXPECT_EQ(renames, renamed_.size());
    EXPECT_EQ(removals, removals_);
  }
}

// While the disk keeps failing for a reason that may pass, the first use after a failed try tries the change again
// (one try at a time) and the next ones only once the wait after the last try is over: a second, then twice as long
// each time, at most a minute. Nothing tries it between uses.
TEST_F(BackgroundFileTest, AChangeThatKeepsFailingForAPassingReasonIsTriedAtUsesAtMostOncePerGrowingWait) {
  crash_ = Result::failure(ENOSPC, "disk full");
  auto file = makeFile();
  file->write(text("new"));
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  ASSERT_EQ(1, crashes_);
  // Uses 10 ms apart, over ten minutes: one try at the first use, then one after each wait.
  int expectedTries = 1;
  Duration wait = Duration::zero();
  Duration sinceLastTry = Duration::zero();
  std::vector<Duration> waits;
  for (Duration elapsed = Duration::zero(); elapsed < 10min; elapsed += 10ms) {
    file->applyFailedChangeSoon();
    env_.runUntilIdle();
    if (sinceLastTry >= wait) {
      ++expectedTries;
      waits.push_back(wait);
      wait = wait == Duration::zero() ? BackgroundFile::kFirstRetryWait
                                      : std::min(wait * 2, BackgroundFile::kLongestRetryWait);
      sinceLastTry = Duration::zero();
    }
    ASSERT_EQ(expectedTries, crashes_) << "after " << elapsed.count() << " ms";
    env_.fastForwardBy(10ms);
    sinceLastTry += 10ms;
  }
  EXPECT_EQ((std::vector<Duration>{0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s}),
            std::vector<Duration>(waits.begin(), waits.begin() + 8));
  EXPECT_EQ(std::vector<std::string>{"file: disk full"}, failures_);

  // Once the disk has room again, the next try writes the change, and uses cost nothing any more.
  crash_.reset();
  env_.fastForwardBy(BackgroundFile::kLongestRetryWait);
  file->applyFailedChangeSoon();
  env_.runUntilIdle();
  EXPECT_EQ("new", onDisk());
  ASSERT_EQ(2u, failures_.size());
  EXPECT_EQ("file: written again after " + std::to_string(expectedTries) + " failed writes", failures_[1]);
  const size_t renames = renamed_.size();
  file->applyFailedChangeSoon();
  env_.runUntilIdle();
  EXPECT_EQ(renames, renamed_.size());
}

// A change whose failure stays until someone changes the machine (a file where the store's folder should be, as under a
// refused data root) is not tried at uses at all; the next change, a flush or the object's end tries it once each.
TEST_F(BackgroundFileTest, AChangeThatCannotBeWrittenWhileNothingChangesIsNotTriedAtUses) {
  const std::string folder = dir_.file("Library");
  ASSERT_TRUE(writeFileAtomically(folder, "no folder").ok());
  auto file = std::make_unique<BackgroundFile>(folder + "/store.plist", queue_, 1024, failureLog());
  file->write(text("new"));
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  ASSERT_EQ(std::vector<std::string>{"file: mkostemp: Not a directory"}, failures_);
  for (int use = 0; use < 2000; ++use) {
    file->applyFailedChangeSoon();
    ASSERT_EQ(0u, env_.pendingTaskCount()) << "use " << use;
    env_.fastForwardBy(1s);
  }

  // The folder made, the next change is written; the count of failed writes is the first write's alone.
  ASSERT_TRUE(removeFile(folder).ok());
  ASSERT_TRUE(makeFolders(folder).ok());
  file->write(text("newer"));
  env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
  EXPECT_EQ("newer", readWholeFile(folder + "/store.plist").value());
  EXPECT_EQ((std::vector<std::string>{"file: mkostemp: Not a directory", "file: written again after 1 failed write"}),
            failures_);
}

// A file that another process takes away while the store lives (a cleaner of the temporary folder) is written again at
// a use once the look's interval is over, with what it held as the object last knew it: the contents of its last
// write, or the text it read. The use does not wait for the disk, and one line says what happened.
TEST_F(BackgroundFileTest, AFileTakenAwayIsWrittenAgainAtAUseWithWhatItHeld) {
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "written by the object" : "read by the object");
    failures_.clear();
    ASSERT_TRUE(writeFileAtomically(path_, "from an earlier run").ok());
    auto file = makeFile();
    std::string held = "from an earlier run";
    if (written) {
      file->write(text("written"));
      env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
      held = "written";
    } else {
      ASSERT_EQ(held, file->read().value());
    }
    // The first use starts the interval: a look now would find what was just made or read.
    file->writeAgainIfRemovedSoon();
    EXPECT_EQ(0u, env_.pendingTaskCount());
    removeFromAnotherProcess(path_);

    env_.fastForwardBy(BackgroundFile::kRemovalLookInterval - 1ms);
    file->writeAgainIfRemovedSoon();
    env_.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(path_)) << "looked at before the interval was over";
    env_.fastForwardBy(1ms);
    file->writeAgainIfRemovedSoon();
    EXPECT_FALSE(std::filesystem::exists(path_)) << "the use waited for the disk";
    env_.runUntilIdle();
    EXPECT_EQ(held, onDisk());
    EXPECT_EQ(std::vector<std::string>{"file: the file was taken away; written again with what the store holds"},
              failures_);
    // A fresh object over the same file finds it.
    EXPECT_EQ(held, makeFile()->read().value());
    ASSERT_TRUE(removeFile(path_).ok());
  }
}

// What is there is left alone, whoever put it there, and a file is not made again where the object itself removed it
// or knew nothing to keep; uses cost a look per interval and no write.
TEST_F(BackgroundFileTest, OnlyAFileThatIsGoneIsWrittenAgainAndOnlyWithWhatTheObjectKept) {
  enum class Then { kReplacedByAnotherProcess, kRemovedByTheObject, kReadEmpty, kNeverWrittenNorRead };
  struct Case {
    const char* name;
    Then then;
    std::optional<std::string> after;  // the file's text in the end; none for no file
  };
  const Case cases[] = {
      {"replaced by another process", Then::kReplacedByAnotherProcess, "another process's"},
      {"removed by the object", Then::kRemovedByTheObject, std::nullopt},
      {"read empty, then taken away", Then::kReadEmpty, std::nullopt},
      {"never written nor read", Then::kNeverWrittenNorRead, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(removeFile(path_).ok());
    auto file = makeFile();
    switch (c.then) {
      case Then::kReplacedByAnotherProcess:
        file->write(text("ours"));
        env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
        file->writeAgainIfRemovedSoon();
        removeFromAnotherProcess(path_);
        ASSERT_TRUE(writeFileAtomically(path_, "another process's").ok());
        break;
      case Then::kRemovedByTheObject:
        file->write(text("ours"));
        env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
        file->writeAgainIfRemovedSoon();
        file->remove();
        env_.runUntilIdle();
        break;
      case Then::kReadEmpty:
        ASSERT_TRUE(writeFileAtomically(path_, "").ok());
        ASSERT_EQ("", file->read().value());
        file->writeAgainIfRemovedSoon();
        removeFromAnotherProcess(path_);
        break;
      case Then::kNeverWrittenNorRead:
        file->writeAgainIfRemovedSoon();
        break;
    }
    failures_.clear();
    const size_t renames = renamed_.size();
    for (int use = 0; use < 5; ++use) {
      env_.fastForwardBy(BackgroundFile::kRemovalLookInterval);
      file->writeAgainIfRemovedSoon();
      env_.runUntilIdle();
    }
    EXPECT_EQ(renames, renamed_.size());
    if (c.after) {
      EXPECT_EQ(*c.after, onDisk());
    } else {
      EXPECT_FALSE(std::filesystem::exists(path_));
    }
    EXPECT_EQ(std::vector<std::string>{}, failures_);
  }
}

// Writing the file again meets a failure: one that stays (no permission) waits for the next change and is not tried
// at uses; one that may pass (a full disk) is tried at uses as any failed change, once per growing wait. Either is
// told once, and the file is written once writing works again.
TEST_F(BackgroundFileTest, AFileWrittenAgainThatFailsWaitsAsAnyFailedChange) {
  struct Case {
    const char* name;
    int code;
    bool passing;
  };
  const Case cases[] = {{"no permission", EACCES, false}, {"disk full", ENOSPC, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(removeFile(path_).ok());
    failures_.clear();
    crashes_ = 0;
    auto file = makeFile();
    file->write(text("ours"));
    env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
    file->writeAgainIfRemovedSoon();
    removeFromAnotherProcess(path_);
    crash_ = Result::failure(c.code, c.name);
    env_.fastForwardBy(BackgroundFile::kRemovalLookInterval);
    file->writeAgainIfRemovedSoon();
    env_.runUntilIdle();
    ASSERT_EQ(1, crashes_);
    // A store's uses for two minutes, 100 ms apart.
    for (int use = 0; use < 1200; ++use) {
      file->applyFailedChangeSoon();
      file->writeAgainIfRemovedSoon();
      env_.fastForwardBy(100ms);
    }
    if (c.passing) {
      // The look's try, then the uses' after waits of 1, 2, 4, 8, 16 and 32 s (the next comes after 60 s more).
      EXPECT_EQ(7, crashes_);
    } else {
      EXPECT_EQ(1, crashes_);
    }
    EXPECT_EQ(std::vector<std::string>{std::string("file: ") + c.name}, failures_);
    EXPECT_FALSE(std::filesystem::exists(path_));

    crash_.reset();
    if (c.passing) {
      env_.fastForwardBy(BackgroundFile::kLongestRetryWait);
      file->applyFailedChangeSoon();
      env_.runUntilIdle();
      EXPECT_EQ("ours", onDisk());
    } else {
      file->write(text("newer"));
      env_.fastForwardBy(BackgroundFile::kDefaultWriteDelay);
      EXPECT_EQ("newer", onDisk());
    }
    ASSERT_EQ(2u, failures_.size());
    EXPECT_NE(std::string::npos, failures_[1].find("file: written again after")) << failures_[1];
  }
}

TEST_F(BackgroundFileTest, TheTextReadAheadIsTheOneFirstUseSees) {
  ASSERT_TRUE(writeFileAtomically(path_, "at sign-in").ok());
  auto file = makeFile();
  file->readAhead();
  env_.runUntilIdle();
  // Read already: a change on disk after the read ahead is not seen, so the first use did not read the disk.
  ASSERT_TRUE(writeFileAtomically(path_, "changed since").ok());
  Expected<std::string> read = file->read();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ("at sign-in", *read);

  // Without a read ahead that is done, the file is read at once.
  auto unread = makeFile();
  unread->readAhead();
  read = unread->read();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ("changed since", *read);
}

TEST_F(BackgroundFileTest, AFileLongerThanTheLimitReadsAsAFailure) {
  ASSERT_TRUE(writeFileAtomically(path_, std::string(1025, 'x')).ok());
  Expected<std::string> read = makeFile(1024)->read();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(EFBIG, read.result().code());
  ASSERT_TRUE(writeFileAtomically(path_, std::string(1024, 'x')).ok());
  EXPECT_TRUE(makeFile(1024)->read().ok());
}

}  // namespace
}  // namespace doridoraz
