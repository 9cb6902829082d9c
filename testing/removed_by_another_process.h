#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace doridoraz {

// Test support: takes path away from another process while the library runs, as a cleaner of the temporary folder
// does: a child process removes it (a file, or a folder with all it holds; no link is followed) and ends. The child is
// spawned, not forked, so other threads of the test may run meanwhile. Any thread.
inline void removeFromAnotherProcess(const std::string& path) {
  std::vector<std::string> arguments = {"rm", "-rf", "--", path};
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/bin/rm", nullptr, nullptr, argv.data(), environ);
  ASSERT_EQ(0, spawned) << "posix_spawn: " << std::strerror(spawned);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    ASSERT_EQ(EINTR, errno) << "waitpid: " << std::strerror(errno);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "removing " << path << ": status " << status;
  struct stat info {};
  ASSERT_NE(0, ::lstat(path.c_str(), &info)) << path << " is still there";
}

}  // namespace doridoraz
