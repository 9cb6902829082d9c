#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

// Sets the process umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

class AtomicFileTest : public ::testing::Test {
 protected:
  ~AtomicFileTest() override { setBeforeRenameHookForTesting(nullptr); }

  ScopedTempDir dir_;
};

TEST_F(AtomicFileTest, WritesWholeFileWithExactlyTheGivenMode) {
  // A loose umask must not widen the mode, a strict one must not narrow it.
  struct ModeCase {
    mode_t umask;
    mode_t mode;
  };
  const ModeCase cases[] = {{0, kPrivateFileMode}, {022, 0600}, {077, 0640}};
  std::string contents(1 << 20, '\0');
  for (size_t i = 0; i < contents.size(); ++i) {
    contents[i] = static_cast<char>(i * 7 + i / 251);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.mode));
    ScopedUmask umask(c.umask);
    std::string path = dir_.file("blob");
    ASSERT_TRUE(writeFileAtomically(path, contents, c.mode).ok());
    EXPECT_EQ(static_cast<int>(c.mode), fileMode(path));
    auto read = readWholeFile(path);
    ASSERT_TRUE(read.ok()) << read.result().message();
    EXPECT_EQ(contents, *read);
  }
}

TEST_F(AtomicFileTest, ReplacesTheFileAndLeavesNothingElseBehind) {
  std::string path = dir_.file("store.json");
  ASSERT_TRUE(writeFileAtomically(path, "first").ok());
  ASSERT_TRUE(writeFileAtomically(path, "").ok());
  EXPECT_EQ("", *readWholeFile(path));
  ASSERT_TRUE(writeFileAtomically(path, "third").ok());
  EXPECT_EQ("third", *readWholeFile(path));
  EXPECT_EQ(std::vector<std::string>{"store.json"}, folderEntries(dir_.path()));
}

TEST_F(AtomicFileTest, CrashBeforeRenameLeavesTheOldFileIntact) {
  std::string path = dir_.file("prefs");
  ASSERT_TRUE(writeFileAtomically(path, "old contents").ok());
  std::string hookedPath;
  setBeforeRenameHookForTesting([&](const std::string& p) {
    hookedPath = p;
    return Result::failure(Result::kGeneric, "crashed before rename");
  });

  Result crashed = writeFileAtomically(path, "new contents");

  EXPECT_FALSE(crashed.ok());
  EXPECT_EQ("crashed before rename", crashed.message());
  EXPECT_EQ(path, hookedPath);
  EXPECT_EQ("old contents", *readWholeFile(path));
  // The crash leaves its complete temporary file; it is never read in place of the real one.
  auto entries = folderEntries(dir_.path());
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(0u, entries[0].rfind(".prefs.tmp-", 0));
  EXPECT_EQ("new contents", *readWholeFile(dir_.file(entries[0])));

  // After the restart the next write goes through.
  setBeforeRenameHookForTesting(nullptr);
  ASSERT_TRUE(writeFileAtomically(path, "after restart").ok());
  EXPECT_EQ("after restart", *readWholeFile(path));
}

TEST_F(AtomicFileTest, FailuresNameTheCallAndTheSystemError) {
  // Into a folder that does not exist: nothing can be created.
  Result noFolder = writeFileAtomically(dir_.file("missing/file"), "x");
  EXPECT_EQ(ENOENT, noFolder.code());
  EXPECT_EQ("mkostemp: No such file or directory", noFolder.message());

  // Over a folder: the rename fails, and the temporary file is cleaned up.
  ASSERT_TRUE(createFolders(dir_.file("taken")).ok());
  ASSERT_TRUE(writeFileAtomically(dir_.file("taken/inner"), "keep").ok());
  Result overFolder = writeFileAtomically(dir_.file("taken"), "x");
  EXPECT_EQ(EISDIR, overFolder.code());
  EXPECT_EQ("rename: Is a directory", overFolder.message());
  EXPECT_EQ(std::vector<std::string>{"taken"}, folderEntries(dir_.path()));

  auto missing = readWholeFile(dir_.file("nothing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(ENOENT, missing.result().code());
  EXPECT_EQ("open: No such file or directory", missing.result().message());

  auto folder = readWholeFile(dir_.file("taken"));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ("read: Is a directory", folder.result().message());
}

TEST_F(AtomicFileTest, RemoveFileTreatsAMissingFileAsRemoved) {
  std::string path = dir_.file("gone");
  ASSERT_TRUE(writeFileAtomically(path, "x").ok());
  EXPECT_TRUE(removeFile(path).ok());
  EXPECT_EQ(-1, fileMode(path));
  EXPECT_TRUE(removeFile(path).ok());

  ASSERT_TRUE(createFolders(dir_.file("folder")).ok());
  Result notAFile = removeFile(dir_.file("folder"));
  EXPECT_EQ(EISDIR, notAFile.code());
  EXPECT_EQ("unlink: Is a directory", notAFile.message());
}

TEST_F(AtomicFileTest, CreateFoldersMakesEveryMissingLevelOwnerOnly) {
  ScopedUmask umask(022);
  ASSERT_TRUE(createFolders(dir_.file("a//b/c/")).ok());
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(0700, fileMode(dir_.file(folder)));
  }
  // Folders that exist are left as they are.
  ASSERT_EQ(0, ::chmod(dir_.file("a").c_str(), 0750));
  ASSERT_TRUE(createFolders(dir_.file("a/b/d"), 0700).ok());
  EXPECT_EQ(0750, fileMode(dir_.file("a")));

  ASSERT_TRUE(writeFileAtomically(dir_.file("plain"), "x").ok());
  Result throughFile = createFolders(dir_.file("plain/sub"));
  EXPECT_EQ(ENOTDIR, throughFile.code());
  EXPECT_EQ("mkdir: Not a directory", throughFile.message());
}

}  // namespace
}  // namespace doridoraz
