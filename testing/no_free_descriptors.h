#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace doridoraz {

// Test support: while it lives, the process has no file descriptor left to open, as under a low "ulimit -n": the soft
// limit drops to the lowest free descriptor, so that every open fails with EMFILE and those already open stay
// usable. The limit is the process's: use it only while no other thread of the test opens files. One thread.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    EXPECT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved_));
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit none = saved_;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    EXPECT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &none));
  }
  ~NoFreeDescriptors() { EXPECT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved_)); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace doridoraz
