/*
 * Tests that newUuidString gives 36 upper-case hex characters in the 8-4-4-4-12 form with the
 * version and variant bits set, and no repeats over 1000 calls. It also tests that a forked child
 * does not produce the parent's next UUID, and that randomBytes gives the asked length and
 * differing draws.
 */
#include "platform/random_id.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace doridoraz {
namespace {

TEST(RandomIdTest, UuidsAreUpperCaseVersion4AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = newUuidString();
    SCOPED_TRACE(id);
    ASSERT_EQ(36u, id.size());
    for (size_t at = 0; at < id.size(); ++at) {
      // In the 8-4-4-4-12 form the dashes fall at indexes 8, 13, 18 and 23.
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ('-', id[at]);
      } else {
        EXPECT_NE(std::string::npos, std::string("0123456789ABCDEF").find(id[at]));
      }
    }
    // Index 14 is the version nibble, which is 4 for random UUIDs.
    EXPECT_EQ('4', id[14]);
    // Index 19 holds the variant bits 10 followed by two random bits, which gives one of 8, 9, A
    // or B.
    EXPECT_NE(std::string::npos, std::string("89AB").find(id[19]));
    seen.insert(id);
  }
  // 1000 distinct ids in the set means no repeats.
  EXPECT_EQ(1000u, seen.size());
}

TEST(RandomIdTest, ForkedChildMakesOtherUuidsThanItsParent) {
  (void)newUuidString();  // the parent holds random bytes for its next ids
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = newUuidString();
    const bool written = ::write(pipeFds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeFds[1]);
  char childId[36] = {};
  const ssize_t read = ::read(pipeFds[0], childId, sizeof(childId));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_EQ(36, read);
  // Had the child reused the random bytes its parent had already taken for later ids, its UUID
  // would equal the parent's next one.
  EXPECT_NE(std::string(childId, sizeof(childId)), newUuidString());
}

TEST(RandomIdTest, RandomBytesHaveTheAskedLengthAndDiffer) {
  for (size_t count : {0u, 1u, 16u, 1000u}) {
    SCOPED_TRACE(count);
    auto bytes = randomBytes(count);
    ASSERT_TRUE(bytes.ok()) << bytes.result().message();
    EXPECT_EQ(count, bytes->size());
  }
  // Two 32-byte draws are compared, so a generator that returned fixed bytes would fail.
  EXPECT_NE(*randomBytes(32), *randomBytes(32));
}

}  // namespace
}  // namespace doridoraz
