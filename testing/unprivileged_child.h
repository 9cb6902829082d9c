#pragma once

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {

// Test support: parts of a test that file permissions must hold for, run in a forked child as a user without
// privileges. Root passes every permission check, so a test that runs as root (as in CI) has its child drop to the
// user and group 65534, without supplementary groups; a test run by another user keeps that user. One thread: fork
// while no other thread of the test works.

// The user and group the child drops to when the test runs as root.
inline constexpr uid_t kUnprivilegedId = 65534;

// Whether the child runs as another user than the test.
inline bool childIsAnotherUser() { return ::geteuid() == 0; }

// What a child of the user the child drops to (kUnprivilegedId) answers to question, asked as that user. One thread.
inline bool childAnswers(const std::function<bool()>& question) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    return false;
  }
  if (pid == 0) {
    const bool yes =
        ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedId) == 0 && ::setuid(kUnprivilegedId) == 0 && question();
    ::_exit(yes ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether the child, running as another user, may walk to folder as the library walks to this user's folders
// (findFolder, FolderTrust::kThisUser): a child of that user is asked. A folder that the test made in /tmp is root's
// when the test runs as root, and so refused.
inline bool childMayWalkTo(const std::string& folder) {
  return childAnswers([&] { return findFolder(folder).ok(); });
}

// The folder to make a test's folders in (ScopedTempDir's base) when its child walks a full path to them from "/":
// the temporary folder when the child may walk to it (always when the child runs as the test's user), else /tmp
// itself, so that the test runs whatever TMPDIR is (a fresh folder of root's in /tmp, say). The test hands its folder
// to the child (handToChild) and removes it at its end as any other.
inline std::string temporaryFolderForChild() {
  const std::string folder = temporaryFolder();
  return !childIsAnotherUser() || childMayWalkTo(folder) ? folder : "/tmp";
}

// Puts the file at path in folder, which the child may already walk to, under the same name, so that the child's user
// may use it as how says (R_OK, X_OK): a link where one can be made and the file's own bits let that user, else a copy
// whose bits do (a checkout made under a umask that keeps others out). The name there.
inline std::string giveFileToChild(const std::string& path, const std::string& folder, int how) {
  const std::string given = folder + "/" + path.substr(path.rfind('/') + 1);
  const auto childMayUse = [&] { return childAnswers([&] { return ::access(given.c_str(), how) == 0; }); };
  if ((::link(path.c_str(), given.c_str()) == 0 || errno == EEXIST) && childMayUse()) {
    return given;
  }
  ::unlink(given.c_str());
  std::error_code failed;
  std::filesystem::copy_file(path, given, failed);
  EXPECT_FALSE(failed) << "cannot copy " << path << " to " << given << ": " << failed.message();
  EXPECT_EQ(0, ::chmod(given.c_str(), how == X_OK ? 0755 : 0644)) << given;
  EXPECT_TRUE(childMayUse()) << "the other user still cannot use " << given;
  return given;
}

// Makes the sanitizers' options of the test (ASAN_OPTIONS, LSAN_OPTIONS, TSAN_OPTIONS, UBSAN_OPTIONS) such that a
// program that the child of another user starts can use them: a suppressions file that that user cannot read (one in
// the checkout) is put in folder, which the child may already walk to, and the option names it there from now on, for
// the test's process and every program it starts.
inline void sanitizerOptionsForChild(const std::string& folder) {
  constexpr std::string_view kSuppressions = "suppressions=";
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* set = std::getenv(name);
    std::string options = set != nullptr ? set : "";
    const size_t at = options.find(kSuppressions);
    if (at == std::string::npos || (at > 0 && std::string_view(" :,\t\n").find(options[at - 1]) == std::string::npos)) {
      continue;
    }
    const size_t start = at + kSuppressions.size();
    const size_t end = std::min(options.find_first_of(" :,\t\n", start), options.size());
    const std::string file = options.substr(start, end - start);
    if (file.empty() || childAnswers([&] { return ::access(file.c_str(), R_OK) == 0; })) {
      continue;
    }
    options.replace(start, end - start, giveFileToChild(file, folder, R_OK));
    EXPECT_EQ(0, ::setenv(name, options.c_str(), 1)) << name;
  }
}

// The program of the build at path as a child of another user may start it: path itself where the child runs as the
// test's user or may run it there, else a link or copy in folder (giveFileToChild), which the child may already walk to
// (the test's own, made in temporaryFolderForChild() and handed to the child), so that a test runs from a checkout in a
// folder that other users may not pass (root's home, mode 0700). What the program loads of the checkout, the
// sanitizers' suppressions, is put there too (sanitizerOptionsForChild); it must load nothing else of the build's but
// its own file. What is put in folder goes with it.
inline std::string programForChild(const std::string& path, const std::string& folder) {
  if (!childIsAnotherUser()) {
    return path;
  }
  sanitizerOptionsForChild(folder);
  if (childAnswers([&] { return ::access(path.c_str(), X_OK) == 0; })) {
    return path;
  }
  return giveFileToChild(path, folder, X_OK);
}

// Gives path to the user the child runs as (nothing to do unless the test runs as root), so that the child may write
// in it and take it for its own.
inline void handToChild(const std::string& path) {
  if (childIsAnotherUser()) {
    EXPECT_EQ(0, ::chown(path.c_str(), kUnprivilegedId, kUnprivilegedId)) << path << ": " << std::strerror(errno);
  }
}

// mode as the child is to meet it in a folder that the test's user owns: the bits of others are the child's when it
// runs as another user; otherwise they stand for the owner's too, so that the child, the owner, meets the same bits.
inline mode_t modeForChild(mode_t mode) {
  return childIsAnotherUser() ? mode : (mode & ~static_cast<mode_t>(0700)) | ((mode & 07) << 6);
}

// Runs prepare, then body, in a forked child that drops to the unprivileged user between the two when
// asUnprivilegedUser is set and the test runs as root: to user and the group of the same id (kUnprivilegedId unless a
// test needs several users without privileges). prepare runs as the test's user and returns false when what the case
// needs cannot be made on this machine: body does not run then, and neither does the check. The child's failures
// (EXPECT_ and ASSERT_ in either) are printed by the child and fail the test, as does a child that does not end
// normally. Returns whether body ran.
inline bool ranInChild(const std::function<bool()>& prepare, const std::function<void()>& body,
                       bool asUnprivilegedUser = true, uid_t user = kUnprivilegedId) {
  // Nothing buffered twice.
  std::fflush(stdout);
  std::fflush(stderr);
  constexpr int kNotPrepared = 2;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    int code = kNotPrepared;
    if (prepare()) {
      if (asUnprivilegedUser && childIsAnotherUser() &&
          (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
        ADD_FAILURE() << "cannot drop to user " << user << ": " << std::strerror(errno);
      } else {
        body();
      }
      code = ::testing::Test::HasFailure() ? 1 : 0;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Neither the test's exit handlers nor its leak check: they belong to the parent.
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotPrepared) {
    return false;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child failed (its failures are above), status " << status;
  return true;
}

// The same without a preparation.
inline void runInChild(const std::function<void()>& body) {
  (void)ranInChild([] { return true; }, body);
}

// Runs body(user) in a child as runInChild does, where user is a folder of the child's own, "<top>/passed/user", in a
// folder that the child may pass through but neither list nor write in: mode as the child is to meet it (0711, as
// /home often is, or 0311). The child first checks that it cannot list that folder. Afterwards the folder is the test
// user's own again, so that top can be taken away.
inline void runBeyondAFolderPassedNotListed(const ScopedTempDir& top, mode_t mode,
                                            const std::function<void(const std::string& user)>& body) {
  handToChild(top.path());
  const std::string passed = top.file("passed");
  const std::string user = passed + "/user";
  ASSERT_EQ(0, ::mkdir(passed.c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(user.c_str(), 0700));
  handToChild(user);
  ASSERT_EQ(0, ::chmod(passed.c_str(), modeForChild(mode)));
  runInChild([&] {
    ASSERT_EQ(nullptr, ::opendir(passed.c_str())) << "the child may list the folder";
    body(user);
  });
  ASSERT_EQ(0, ::chmod(passed.c_str(), 0700));
}

}  // namespace doridoraz
