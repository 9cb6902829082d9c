#include "platform/thread_description.h"

#include <pthread.h>
#include <unistd.h>

namespace doridoraz {

std::string currentThreadDescription() {
  // A thread's id never changes, so it is asked once; its name is read each time, since it may be set later.
  thread_local const std::string number = "{number = " + std::to_string(::gettid()) + ", name = ";
  // Thread names are at most 15 bytes and a terminating NUL.
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) {
    name[0] = '\0';
  }
  return number + name + "}";
}

}  // namespace doridoraz
