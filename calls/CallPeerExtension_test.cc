/*
 * Table-driven checks of both extension readers. Each case feeds one extension text and compares
 * the whole result, and SCOPED_TRACE names the failing text.
 */
#include "calls/CallPeerExtension.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace doridoraz {
namespace {

TEST(CallPeerExtensionTest, AnsweringCalleeIsTheRtcIdTextOfAJsonObject) {
  struct Case {
    const char* extension;
    std::optional<std::string> rtcId;
  };
  // Covers each way the id is missing: a non-text value, an absent key, a non-object root, text
  // that is not JSON and a truncated object. An empty text id still counts as present.
  const Case kCases[] = {
      {R"({"rtcId": "bob"})", "bob"},
      {R"({"rtcId": "", "x": 1})", ""},
      {R"({"rtcId": 42})", std::nullopt},
      {R"({"rtcId": null})", std::nullopt},
      {R"({"rtcId": ["bob"]})", std::nullopt},
      {R"({"other": "bob"})", std::nullopt},
      {R"(["bob"])", std::nullopt},
      {R"("bob")", std::nullopt},
      {"busy", std::nullopt},
      {"", std::nullopt},
      {R"({"rtcId": "bob")", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(c.rtcId, answeredCalleeRtcId(c.extension));
  }
}

TEST(CallPeerExtensionTest, CallerCancelGivesItsCauseOrTheDefault) {
  const CanceledCallCause kDefault{2000107, "对方已取消呼叫!"};
  struct Case {
    const char* extension;
    CanceledCallCause cause;
  };
  // Codes come as numbers or digit texts. Booleans and objects read as 0 with an empty message, a
  // real is truncated (12.9 gives 12), and a negative code in either form gives the default even
  // with a cause present.
  const Case kCases[] = {
      {R"({"causeCode": 2000132, "cause": "其他端已接听"})", {2000132, "其他端已接听"}},
      {R"({"causeCode": "2000133", "cause": "其他端已拒接"})", {2000133, "其他端已拒接"}},
      {R"({"causeCode": 0})", {0, ""}},
      {R"({"cause": "gone"})", {0, "gone"}},
      {R"({"causeCode": -5, "cause": "x"})", kDefault},
      {R"({"causeCode": "-5"})", kDefault},
      {R"({"causeCode": true, "cause": 7})", {0, ""}},
      {R"({"causeCode": {"a": 1}, "cause": ["x"]})", {0, ""}},
      {R"({"causeCode": 12.9, "cause": null})", {12, ""}},
      {R"({})", kDefault},
      {R"([2000132])", kDefault},
      {"not json", kDefault},
      {"", kDefault},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(c.cause, canceledCallCause(c.extension));
  }
}

}  // namespace
}  // namespace doridoraz
