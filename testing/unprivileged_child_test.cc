// What a child of another user is given to start a program of the build that lies where that user cannot pass, as a
// build in a checkout in root's home (mode 0700) does: the program, linked where its bits let the other user run it,
// and the sanitizers' suppressions it reads, copied where their bits (owner-only, as under a umask of 077) do not.

#include "testing/unprivileged_child.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

TEST(ProgramForChildTest, AProgramAndSuppressionsThatTheOtherUserCannotReachAreGivenWhereItCan) {
  if (!childIsAnotherUser()) {
    GTEST_SKIP() << "the child runs as the test's own user, who reaches the build wherever it lies";
  }
  ScopedTempDir hidden;  // the test user's own, mode 0700: no other user passes it
  ASSERT_EQ(0700, fileMode(hidden.path()));
  const std::string program = hidden.file("program");
  std::filesystem::copy_file("/bin/true", program);
  ASSERT_TRUE(writeFileAtomically(hidden.file("ubsan.supp"), "").ok());
  ASSERT_EQ(0,
            ::setenv("UBSAN_OPTIONS",
                     ("print_stacktrace=1:suppressions=" + hidden.file("ubsan.supp") + ":halt_on_error=1").c_str(), 1));
  ASSERT_FALSE(childAnswers([&] { return ::access(program.c_str(), X_OK) == 0; })) << "the other user reaches it";

  ScopedTempDir given(temporaryFolderForChild());
  handToChild(given.path());
  const std::string started = programForChild(program, given.path());
  EXPECT_EQ(given.file("program"), started);
  EXPECT_TRUE(childAnswers([&] { return ::access(started.c_str(), X_OK) == 0; }));
  EXPECT_EQ("print_stacktrace=1:suppressions=" + given.file("ubsan.supp") + ":halt_on_error=1",
            std::string(std::getenv("UBSAN_OPTIONS")));
  EXPECT_TRUE(childAnswers([&] { return ::access(given.file("ubsan.supp").c_str(), R_OK) == 0; }));
}

}  // namespace
}  // namespace doridoraz
