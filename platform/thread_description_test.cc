/*
 * Checks that a thread named before its first call is described by its kernel id and name, and
 * that another thread gets a different text.
 */
#include "platform/thread_description.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace doridoraz {
namespace {

TEST(ThreadDescriptionTest, NamesTheCallingThreadByIdAndName) {
  std::string seen;
  std::thread worker([&seen] {
    pthread_setname_np(pthread_self(), "log-writer");
    seen = currentThreadDescription() + "|" + std::to_string(::gettid());
  });
  worker.join();
  // The worker appended its own gettid after the bar, so the expected text is built from that id.
  const std::string id = seen.substr(seen.find('|') + 1);
  EXPECT_EQ("{number = " + id + ", name = log-writer}", seen.substr(0, seen.find('|')));
  EXPECT_NE(currentThreadDescription(), seen.substr(0, seen.find('|')));
}

}  // namespace
}  // namespace doridoraz
