#include "platform/thread_description.h"

#include <pthread.h>
#include <unistd.h>

namespace doridoraz {

const std::string& currentThreadDescription() {
  // Asked once per thread: every log line is described, and asking the system costs a call each. The name is the
  // one the thread had at its first description (threads are named when they start).
  thread_local const std::string description = [] {
    // Thread names are at most 15 bytes and a terminating NUL.
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) {
      name[0] = '\0';
    }
    return "{number = " + std::to_string(::gettid()) + ", name = " + name + "}";
  }();
  return description;
}

}  // namespace doridoraz
