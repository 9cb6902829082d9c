#pragma once

// Test support: makes the system refuse this process every thread it starts from now on, as a system with no
// threads left to give does (std::thread then throws std::system_error). For good, so use it only in a child
// process, such as a death test's.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace doridoraz {

// The architecture whose system call numbers the filter uses; 0 where it knows none.
#if defined(__x86_64__)
inline constexpr unsigned kThreadBlockerArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kThreadBlockerArchitecture = AUDIT_ARCH_AARCH64;
#else
inline constexpr unsigned kThreadBlockerArchitecture = 0;
#endif

// Installs a system call filter that fails every new thread with EAGAIN (clone3 as missing, so that the C library
// falls back to clone, whose thread flag the filter can read); processes may still start. False when the filter
// could not be installed, or the machine's architecture is not one the filter knows.
inline bool blockThreadStarts() {
  if (kThreadBlockerArchitecture == 0) {
    return false;
  }
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThreadBlockerArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace doridoraz
