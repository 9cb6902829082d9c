#include "engine/log_redaction_shared.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/log_redaction.h"

namespace doridoraz {
namespace {

const std::string kMessage = R"({"api":"joinChannel","data":{"turnServers":[{"password":"s3cret"}]}})";
const std::string kShown = R"({"api":"joinChannel","data":{"turnServers":[{"password":"***"}]}})";

// Records each text that is redacted while it lives.
class RedactionRecorder {
 public:
  RedactionRecorder() {
    setRedactionObserverForTesting([this](std::string_view text) { redacted.emplace_back(text); });
  }
  ~RedactionRecorder() { setRedactionObserverForTesting(nullptr); }
  RedactionRecorder(const RedactionRecorder&) = delete;
  RedactionRecorder& operator=(const RedactionRecorder&) = delete;

  std::vector<std::string> redacted;
};

TEST(SharedLogRedactionTest, SharingsOfOneStringOnOneThreadRedactItOnce) {
  RedactionRecorder recorder;
  const std::string message = kMessage;
  SharedLogRedaction bridge(message);
  {
    SharedLogRedaction engine(message);
    SharedLogRedaction channel(message);
    // The innermost asks first: the copy is made once all the same, and all three show it.
    const std::string& shown = channel.redacted();
    EXPECT_EQ(kShown, shown);
    EXPECT_EQ(&shown, &engine.redacted());
    EXPECT_EQ(&shown, &bridge.redacted());
  }
  EXPECT_EQ(std::vector<std::string>{kMessage}, recorder.redacted);
}

TEST(SharedLogRedactionTest, NoCopyIsMadeUntilALineAsksForIt) {
  RedactionRecorder recorder;
  const std::string message = kMessage;
  {
    SharedLogRedaction bridge(message);
    SharedLogRedaction engine(message);
  }
  EXPECT_TRUE(recorder.redacted.empty());
}

// Only the very same string shares: an equal text elsewhere, a later arrival in the same string, or the same string
// on another thread is another message, redacted on its own.
TEST(SharedLogRedactionTest, OtherStringsLaterSharingsAndOtherThreadsRedactApart) {
  RedactionRecorder recorder;
  const std::string message = kMessage;
  const std::string equal = kMessage;
  {
    SharedLogRedaction outer(message);
    SharedLogRedaction inner(equal);
    EXPECT_EQ(outer.redacted(), inner.redacted());
    EXPECT_NE(&outer.redacted(), &inner.redacted());
  }
  {
    SharedLogRedaction later(message);
    (void)later.redacted();
    std::thread other([&] {
      SharedLogRedaction elsewhere(message);
      EXPECT_EQ(kShown, elsewhere.redacted());
    });
    other.join();
  }
  EXPECT_EQ(4u, recorder.redacted.size());
}

}  // namespace
}  // namespace doridoraz
