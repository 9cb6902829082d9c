#include "platform/background_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/dispatch.h"
#include "testing/mock_time.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Each file over the queue of a mock-time environment; every rename of a finished write is counted.
class BackgroundFileTest : public ::testing::Test {
 protected:
  BackgroundFileTest() {
    setBeforeRenameHookForTesting([this](const std::string& path) {
      renamed_.push_back(path);
      return Result::success();
    });
  }
  ~BackgroundFileTest() override { setBeforeRenameHookForTesting(nullptr); }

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
