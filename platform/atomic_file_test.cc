#include "platform/atomic_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_program.h"
#include "testing/scoped_temp_dir.h"
#include "testing/unprivileged_child.h"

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

  // After the restart the next write goes through, and takes the dead write's file away.
  setBeforeRenameHookForTesting(nullptr);
  ASSERT_TRUE(writeFileAtomically(path, "after restart").ok());
  EXPECT_EQ("after restart", *readWholeFile(path));
  EXPECT_EQ(std::vector<std::string>{"prefs"}, folderEntries(dir_.path()));
}

// A writer in a process of its own, stopped just before it renames its complete temporary file over path.
std::unique_ptr<ChildProgram> pausedWriter(const std::string& path, const std::string& contents) {
  auto writer = std::make_unique<ChildProgram>(buildProgramPath("platform/atomic_file_test_child"),
                                               std::vector<std::string>{path, contents});
  EXPECT_EQ("paused", writer->line());
  return writer;
}

TEST_F(AtomicFileTest, WritesKilledBeforeTheirRenameLeaveNothingBesideTheFileOnceOneIsComplete) {
  const std::string path = dir_.file("user-defaults.json");
  ASSERT_TRUE(writeFileAtomically(path, "confirmed").ok());
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    auto writer = pausedWriter(path, "run " + std::to_string(run));
    // Its own temporary file only: what the run before left went when this one began.
    EXPECT_EQ(2u, folderEntries(dir_.path()).size());
    writer->stop(SIGKILL);
    ASSERT_EQ(-1, writer->pid()) << "not ended";
    EXPECT_EQ("confirmed", *readWholeFile(path));
  }
  auto complete = pausedWriter(path, "complete");
  complete->write("go");
  EXPECT_EQ("written", complete->line());
  EXPECT_EQ(0, complete->stop(0));
  EXPECT_EQ(std::vector<std::string>{"user-defaults.json"}, folderEntries(dir_.path()));
  EXPECT_EQ("complete", *readWholeFile(path));
  EXPECT_EQ(0600, fileMode(path));
}

TEST_F(AtomicFileTest, AWriteThatCleansUpLeavesTheTemporaryFileOfALiveWriterInAnotherProcess) {
  const std::string path = dir_.file("msgid.plist");
  auto live = pausedWriter(path, "from the other process");
  const std::vector<std::string> temporary = folderEntries(dir_.path());
  ASSERT_EQ(1u, temporary.size());

  ASSERT_TRUE(writeFileAtomically(path, "from this process").ok());
  EXPECT_EQ("from this process", *readWholeFile(path));
  EXPECT_EQ("from the other process", fileContents(dir_.file(temporary[0])));

  live->write("go");
  EXPECT_EQ("written", live->line());
  EXPECT_EQ(0, live->stop(0));
  EXPECT_EQ("from the other process", *readWholeFile(path));
  EXPECT_EQ(std::vector<std::string>{"msgid.plist"}, folderEntries(dir_.path()));
}

// A temporary file's name is "." and its target's name, ".tmp-", and six letters or digits: only the dead ones of the
// targets asked for go.
TEST_F(AtomicFileTest, RemovingTheLeftoversOfAFolderTakesOnlyDeadTemporaryFilesOfTheTargetsAskedFor) {
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {".a.tmp-a1B2c3", true}, {".b.c.tmp-Zz09yY", true}, {".d.tmp-a1B2c3", false},
      {".a.tmp-a1B2c", false}, {".a.tmp-a1B2c_", false},  {"a.tmp-a1B2c3", false},
      {"..tmp-a1B2c3", false}, {".a.tmpXa1B2c3", false},  {".a.tmp-a1B2c34", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFileAtomically(dir_.file(c.name), "left").ok());
  }
  removeLeftoverTemporaryFilesIn(dir_.path(), [](std::string_view target) { return target == "a" || target == "b.c"; });
  for (const Case& c : cases) {
    struct stat st {};
    EXPECT_EQ(c.removed, ::lstat(dir_.file(c.name).c_str(), &st) != 0) << c.name;
  }
}

TEST_F(AtomicFileTest, RemovingAFileWithItsLeftoversKeepsALiveWritersTemporaryFile) {
  const std::string path = dir_.file("part-infos");
  ASSERT_TRUE(writeFileAtomically(path, "confirmed").ok());
  auto live = pausedWriter(path, "live");
  // A write that crashes before its rename leaves its temporary file unlocked, as a dead process does.
  setBeforeRenameHookForTesting([](const std::string&) { return Result::failure(Result::kGeneric, "crashed"); });
  ASSERT_FALSE(writeFileAtomically(path, "dead").ok());
  setBeforeRenameHookForTesting(nullptr);
  ASSERT_EQ(3u, folderEntries(dir_.path()).size());

  ASSERT_TRUE(removeFileAndLeftovers(path).ok());

  const std::vector<std::string> left = folderEntries(dir_.path());
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ("live", fileContents(dir_.file(left[0])));
  live->stop(SIGKILL);
}

TEST_F(AtomicFileTest, FailuresNameTheCallAndTheSystemError) {
  // Into a folder that does not exist: nothing can be created.
  Result noFolder = writeFileAtomically(dir_.file("missing/file"), "x");
  EXPECT_EQ(ENOENT, noFolder.code());
  EXPECT_EQ("mkostemp: No such file or directory", noFolder.message());

  // Over a folder: the rename fails, and the temporary file is cleaned up.
  ASSERT_TRUE(makeFolders(dir_.file("taken")).ok());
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

  ASSERT_TRUE(makeFolders(dir_.file("folder")).ok());
  Result notAFile = removeFile(dir_.file("folder"));
  EXPECT_EQ(EISDIR, notAFile.code());
  EXPECT_EQ("unlink: Is a directory", notAFile.message());
}

// The walks of makeFolders that its callers use: a path as given (under the working folder for kAny and kThisUser,
// under the start for kOwnedBelowStart).
struct TrustCase {
  const char* name;
  FolderTrust trust;
};
constexpr TrustCase kTrustCases[] = {
    {"any", FolderTrust::kAny}, {"this user", FolderTrust::kThisUser}, {"owned", FolderTrust::kOwnedBelowStart}};

TEST_F(AtomicFileTest, MakeFoldersMakesEveryMissingLevelWithExactlyTheMode) {
  ScopedUmask umask(022);
  for (const TrustCase& c : kTrustCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir base;
    const bool owned = c.trust == FolderTrust::kOwnedBelowStart;
    auto make = [&](const std::string& relative, mode_t mode = kPrivateFolderMode) {
      return makeFolders(owned ? relative : base.file(relative), c.trust, owned ? base.path() : "", mode);
    };
    ASSERT_TRUE(make("a//b/c/").ok());
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
      EXPECT_EQ(0700, fileMode(base.file(folder))) << folder;
    }
    // Folders that exist are left as they are.
    ASSERT_EQ(0, ::chmod(base.file("a").c_str(), 0750));
    ASSERT_TRUE(make("a/b/d", 0750).ok());
    EXPECT_EQ(0750, fileMode(base.file("a")));
    EXPECT_EQ(0700, fileMode(base.file("a/b")));
    EXPECT_EQ(0750, fileMode(base.file("a/b/d")));

    ASSERT_TRUE(writeFileAtomically(base.file("plain"), "x").ok());
    Result throughFile = make("plain/sub");
    EXPECT_EQ(ENOTDIR, throughFile.code());
    EXPECT_EQ("open: " + base.file("plain") + " is not a folder", throughFile.message());
  }
}

TEST_F(AtomicFileTest, MakeFoldersFollowsALinkWhereOnlyThisUserCanWriteToWhereItLeads) {
  for (const TrustCase& c : {kTrustCases[0], kTrustCases[1]}) {
    SCOPED_TRACE(c.name);
    ScopedTempDir base;
    ASSERT_EQ(0, ::symlink(base.file("missing/far").c_str(), base.file("link").c_str()));
    ASSERT_TRUE(makeFolders(base.file("link/sub"), c.trust).ok());
    EXPECT_EQ(0700, fileMode(base.file("missing/far/sub")));
    struct stat st {};
    EXPECT_EQ(0, ::stat(base.file("link/sub").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
}

// Sets the working folder for one test and puts the old one back.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder) {
    char old[PATH_MAX];
    EXPECT_NE(nullptr, ::getcwd(old, sizeof(old)));
    old_ = old;
    EXPECT_EQ(0, ::chdir(folder.c_str())) << folder;
  }
  ~ScopedWorkingFolder() { EXPECT_EQ(0, ::chdir(old_.c_str())); }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::string old_;
};

// Every folder below top (the test's own), by its path from top, sorted.
std::vector<std::string> foldersBelow(const std::string& top, const std::string& relative = "") {
  std::vector<std::string> folders;
  for (const std::string& name : folderEntries(relative.empty() ? top : top + "/" + relative)) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    if (::lstat((top + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      folders.push_back(path);
      for (std::string& below : foldersBelow(top, path)) {
        folders.push_back(std::move(below));
      }
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// A path walked from the working folder "w/d" of a fresh top folder, and where it leads.
struct PathCase {
  const char* path;  // "@" stands for the top folder
  const char* leadsTo;
  std::vector<std::string> made;  // besides "w" and "w/d"
};

TEST_F(AtomicFileTest, MakeFoldersMakesTheFolderThatThePathNames) {
  ScopedUmask umask(022);
  const PathCase cases[] = {
      {"x", "w/d/x", {"w/d/x"}},
      {"a/b", "w/d/a/b", {"w/d/a", "w/d/a/b"}},
      {"./x", "w/d/x", {"w/d/x"}},
      {"../x", "w/x", {"w/x"}},
      {"../../x", "x", {"x"}},
      {"../../x/../y", "y", {"x", "y"}},
      {"a/../b", "w/d/b", {"w/d/a", "w/d/b"}},
      {"a/../../b", "w/b", {"w/d/a", "w/b"}},
      {"a/../../../x", "x", {"w/d/a", "x"}},
      {"x/", "w/d/x", {"w/d/x"}},
      {"a//b///", "w/d/a/b", {"w/d/a", "w/d/a/b"}},
      {"..", "w", {}},
      {".", "w/d", {}},
      {"./../.", "w", {}},
      {"@/w/d/a/../../y", "w/y", {"w/d/a", "w/y"}},
      {"@/w/../x/./", "x", {"x"}},
  };
  for (const TrustCase& trust : {kTrustCases[0], kTrustCases[1]}) {
    for (const PathCase& c : cases) {
      SCOPED_TRACE(std::string(trust.name) + ": " + c.path);
      ScopedTempDir top;
      ASSERT_EQ(0, ::mkdir(top.file("w").c_str(), 0700));
      ASSERT_EQ(0, ::mkdir(top.file("w/d").c_str(), 0700));
      ScopedWorkingFolder working(top.file("w/d"));
      const std::string path = c.path[0] == '@' ? top.path() + (c.path + 1) : c.path;
      Result made = makeFolders(path, trust.trust);
      ASSERT_TRUE(made.ok()) << made.message();
      // The folder made is the one the system finds at the path.
      struct stat named {};
      struct stat expected {};
      ASSERT_EQ(0, ::stat(path.c_str(), &named));
      ASSERT_EQ(0, ::stat(top.file(c.leadsTo).c_str(), &expected));
      EXPECT_EQ(expected.st_ino, named.st_ino);
      std::vector<std::string> folders = c.made;
      folders.push_back("w");
      folders.push_back("w/d");
      std::sort(folders.begin(), folders.end());
      EXPECT_EQ(folders, foldersBelow(top.path()));
      for (const std::string& folder : c.made) {
        EXPECT_EQ(0700, fileMode(top.file(folder))) << folder;
      }
    }
  }
}

TEST_F(AtomicFileTest, MakeFoldersRefusesToClimbWhereTheWalkMayNotGo) {
  ScopedTempDir top;
  ASSERT_EQ(0, ::mkdir(top.file("w").c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(top.file("w/d").c_str(), 0700));
  // Below the shared temporary folder, nothing above it.
  for (const char* path : {"../x", "a/../../x"}) {
    SCOPED_TRACE(path);
    Result made = makeFolders(path, FolderTrust::kOwnedBelowStart, top.file("w/d"));
    EXPECT_EQ(EPERM, made.code());
    EXPECT_EQ("open: " + top.file("w/d/..") + " leads out of " + top.file("w/d"), made.message());
    EXPECT_EQ(-1, fileMode(top.file("w/x")));
  }
  // Elsewhere, not into another user's folder.
  if (::chown(top.file("w").c_str(), 65534, 65534) != 0) {
    ASSERT_EQ(EPERM, errno) << "only handing a folder to another user may fail, for want of root";
    return;
  }
  ScopedWorkingFolder working(top.file("w/d"));
  Result made = makeFolders("../x");
  EXPECT_EQ(EPERM, made.code());
  EXPECT_EQ("open: .. belongs to another user", made.message());
  EXPECT_EQ(-1, fileMode(top.file("w/x")));
}

// A folder on the way that the user may pass through but neither list nor write in: 0711, as /home often is, and 0311.
TEST_F(AtomicFileTest, MakeFoldersPassesThroughAFolderThatMayNotBeListed) {
  struct Walk {
    const char* name;
    FolderTrust trust;
    const char* start;  // from the top folder; none: the working folder, the user's folder
    const char* path;
    const char* made;  // from the user's folder
  };
  const Walk walks[] = {
      {"any, a full path", FolderTrust::kAny, nullptr, "@/passed/user/a/b", "a/b"},
      {"this user, a full path", FolderTrust::kThisUser, nullptr, "@/passed/user/a/b", "a/b"},
      {"any, climbing", FolderTrust::kAny, nullptr, "../user/c", "c"},
      {"this user, climbing", FolderTrust::kThisUser, nullptr, "../user/c", "c"},
      {"owned, from the folder", FolderTrust::kOwnedBelowStart, "passed", "user/a/b", "a/b"},
  };
  for (const mode_t mode : {0711, 0311}) {
    for (const Walk& w : walks) {
      SCOPED_TRACE(std::to_string(mode) + ": " + w.name);
      ScopedTempDir top(temporaryFolderForChild());
      runBeyondAFolderPassedNotListed(top, mode, [&](const std::string& user) {
        ASSERT_EQ(0, ::chdir(user.c_str()));
        const std::string path = w.path[0] == '@' ? top.path() + (w.path + 1) : w.path;
        Result made = makeFolders(path, w.trust, w.start != nullptr ? top.file(w.start) : "");
        EXPECT_TRUE(made.ok()) << made.message();
        EXPECT_EQ(0700, fileMode(user + "/" + w.made));
      });
    }
  }
}

// The walk gives a folder it made its mode through a descriptor of it open for reading, which a umask that takes the
// owner's read away keeps it from opening.
TEST_F(AtomicFileTest, MakeFoldersGivesExactlyTheModeUnderAUmaskThatTakesTheOwnersReadAway) {
  for (const TrustCase& c : kTrustCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir top(temporaryFolderForChild());
    handToChild(top.path());
    runInChild([&] {
      ::umask(0477);
      const bool owned = c.trust == FolderTrust::kOwnedBelowStart;
      Result made = makeFolders(owned ? "a/b" : top.file("a/b"), c.trust, owned ? top.path() : "");
      EXPECT_TRUE(made.ok()) << made.message();
      EXPECT_EQ(0700, fileMode(top.file("a")));
      EXPECT_EQ(0700, fileMode(top.file("a/b")));
    });
  }
}

// What stands at the first level of the folders to make, in a folder that others can write in.
struct OwnedLevelCase {
  const char* name;
  // Makes it at path; false when this process cannot (another user's folder needs root).
  bool (*make)(const std::string& path, const std::string& elsewhere);
  int code;             // 0: the folders are made
  const char* failure;  // after the level's path
};
const OwnedLevelCase kOwnedLevelCases[] = {
    {"nothing", [](const std::string&, const std::string&) { return true; }, 0, ""},
    {"an own folder", [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0755) == 0; }, 0,
     ""},
    {"a symbolic link to an own folder",
     [](const std::string& path, const std::string& elsewhere) {
       return ::mkdir(elsewhere.c_str(), 0700) == 0 && ::symlink(elsewhere.c_str(), path.c_str()) == 0;
     },
     ELOOP, " is a symbolic link"},
    {"a dangling symbolic link",
     [](const std::string& path, const std::string& elsewhere) {
       return ::symlink(elsewhere.c_str(), path.c_str()) == 0;
     },
     ELOOP, " is a symbolic link"},
    {"another user's folder",
     [](const std::string& path, const std::string&) {
       return ::mkdir(path.c_str(), 0755) == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
     },
     EPERM, " belongs to another user"},
    {"an own folder that others can write in",
     [](const std::string& path, const std::string&) {
       return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0777) == 0;
     },
     EPERM, " can be written by other users"},
    {"an own folder that the group can write in",
     [](const std::string& path, const std::string&) {
       return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0770) == 0;
     },
     EPERM, " can be written by other users"},
    {"a file", [](const std::string& path, const std::string&) { return writeFileAtomically(path, "x").ok(); }, ENOTDIR,
     " is not a folder"},
};

TEST_F(AtomicFileTest, OwnedFoldersRefuseALevelThatAnotherUserCanReachOrLeadElsewhere) {
  ScopedUmask umask(022);
  for (const OwnedLevelCase& c : kOwnedLevelCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir shared;
    const std::string first = shared.file(".local");
    if (!c.make(first, shared.file("elsewhere"))) {
      ASSERT_EQ(EPERM, errno) << "only making another user's folder may fail, for want of root";
      continue;
    }
    Result made = makeFolders(".local/share/doridoraz", FolderTrust::kOwnedBelowStart, shared.path());
    EXPECT_EQ(c.code, made.code()) << made.message();
    if (c.code == 0) {
      for (const char* folder : {".local/share", ".local/share/doridoraz"}) {
        EXPECT_EQ(0700, fileMode(shared.file(folder))) << folder;
      }
      continue;
    }
    EXPECT_EQ("open: " + first + c.failure, made.message());
    EXPECT_EQ(-1, fileMode(shared.file("elsewhere/share"))) << "nothing is made through a link";
    EXPECT_EQ(-1, fileMode(shared.file(".local/share"))) << "nothing is made below a refused level";
  }
}

// What stands at "a" in a folder only this user can write in, when the folders "a/b/c" are made there.
struct UserLevelCase {
  const char* name;
  // Puts it at a; false when this process cannot (handing a folder to another user or group needs root).
  bool (*make)(const std::string& a, const std::string& elsewhere);
  int code;             // 0: the folders are made
  const char* failure;  // the failure's text after the base folder's path
};
const UserLevelCase kUserLevelCases[] = {
    {"nothing", [](const std::string&, const std::string&) { return true; }, 0, ""},
    {"a folder that others can write in, with the sticky bit",
     [](const std::string& a, const std::string&) {
       return ::mkdir(a.c_str(), 0700) == 0 && ::chmod(a.c_str(), 01777) == 0;
     },
     0, ""},
    {"a folder that others can write in, without the sticky bit",
     [](const std::string& a, const std::string&) {
       return ::mkdir(a.c_str(), 0700) == 0 && ::chmod(a.c_str(), 0777) == 0;
     },
     EPERM, "/a can be written by other users"},
    {"a folder that this user's group can write in",
     [](const std::string& a, const std::string&) {
       return ::mkdir(a.c_str(), 0700) == 0 && ::chmod(a.c_str(), 0770) == 0;
     },
     0, ""},
    {"a folder that another group can write in",
     [](const std::string& a, const std::string&) {
       return ::mkdir(a.c_str(), 0770) == 0 && ::chmod(a.c_str(), 0770) == 0 && ::chown(a.c_str(), -1, 65534) == 0;
     },
     EPERM, "/a can be written by other users"},
    {"another user's folder that only that user can write in",
     [](const std::string& a, const std::string&) {
       return ::mkdir(a.c_str(), 0755) == 0 && ::chown(a.c_str(), 65534, 65534) == 0;
     },
     EPERM, "/a belongs to another user"},
    {"a link to a folder of this user",
     [](const std::string& a, const std::string& elsewhere) {
       return ::mkdir(elsewhere.c_str(), 0700) == 0 && ::symlink("./elsewhere/../elsewhere", a.c_str()) == 0;
     },
     0, ""},
    {"a link to itself", [](const std::string& a, const std::string&) { return ::symlink("a", a.c_str()) == 0; }, ELOOP,
     ""},
    {"a link in a folder that others can write in",
     [](const std::string& a, const std::string& elsewhere) {
       return ::mkdir(a.c_str(), 0700) == 0 && ::chmod(a.c_str(), 01777) == 0 &&
              ::mkdir(elsewhere.c_str(), 0700) == 0 && ::symlink(elsewhere.c_str(), (a + "/b").c_str()) == 0;
     },
     ELOOP, "/a/b is a symbolic link"},
    {"a file", [](const std::string& a, const std::string&) { return writeFileAtomically(a, "x").ok(); }, ENOTDIR,
     "/a is not a folder"},
};

TEST_F(AtomicFileTest, FoldersOfThisUserFollowOnlyWhatNoOtherUserCanHavePut) {
  ScopedUmask umask(022);
  for (const UserLevelCase& c : kUserLevelCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir base;
    const std::string elsewhere = base.file("elsewhere");
    if (!c.make(base.file("a"), elsewhere)) {
      ASSERT_EQ(EPERM, errno) << "only handing a folder to another user or group may fail, for want of root";
      continue;
    }
    Result made = makeFolders(base.file("a/b/c"), FolderTrust::kThisUser);
    EXPECT_EQ(c.code, made.code()) << made.message();
    if (c.code == 0) {
      EXPECT_EQ(0700, fileMode(base.file("a/b/c")));
      EXPECT_EQ(0700, fileMode(base.file("a/b")));
    } else if (c.failure[0] != '\0') {
      EXPECT_EQ("open: " + base.path() + c.failure, made.message());
    }
    if (c.code != 0) {
      EXPECT_EQ(std::vector<std::string>{}, folderEntries(elsewhere)) << "nothing is made through a link";
    }
  }
}

}  // namespace
}  // namespace doridoraz
