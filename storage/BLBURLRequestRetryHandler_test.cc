/*
 * Checks the retry handler's decisions case by case, and its waits. A table of cases each builds a
 * fresh delegate with a response parser, and optionally adds a receive callback or makes the
 * parser refuse an oversized body. Each case then asks the default handler for a decision, passing
 * null in place of a response when the case has no status. Separate tests cover a maximum of zero
 * and the doubling wait.
 */
#include "storage/BLBURLRequestRetryHandler.h"

#include <gtest/gtest.h>

#include "storage/BLBError.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBNetworkingRequestDelegate.h"

namespace doridoraz {
namespace {

// A 403 server error whose details carry the Code "RequestTimeTooSkewed", the one error the
// handler answers with a clock-skew retry.
Error skewRefusal() {
  Json::Value details(Json::objectValue);
  details["Code"] = "RequestTimeTooSkewed";
  return blbServerError(403, details);
}

// The cases are set out so that each one differs from a neighbour in one input, showing which rule
// decides.
TEST(BLBURLRequestRetryHandlerTest, FirstRuleThatAppliesDecides) {
  struct Case {
    const char* what;
    uint32_t retries;
    bool receiveCallback;
    Error error;
    int64_t status;  // 0: no answer
    BLBRetryDecision decision;
    bool bodyTooLarge = false;  // the parser refused the answer's body for its size
  };
  Json::Value otherCode(Json::objectValue);
  otherCode["Code"] = "AccessDenied";
  // The expected kShouldRetry for this error, with no response, depends on blbTransferError
  // placing it in the client error domain with a code other than cancellation.
  const Error networkFailure = blbTransferError(Error{"HttpClient", -1005, Json::Value()}, false);
  const Error bodyRefusal = blbTransferError(Error{"HttpClient", HttpErrorCode::kCancelled, Json::Value()}, false);
  // The cases "body refused for its size" and "chunk the parser could not store" share the same
  // error and status and differ only in bodyTooLarge. This shows the decision rests on the
  // parser's state rather than on the error code.
  const Case cases[] = {
      {"network failure", 0, false, networkFailure, 0, BLBRetryDecision::kShouldRetry},
      {"body refused for its size", 0, false, bodyRefusal, 200, BLBRetryDecision::kShouldNotRetry, true},
      {"chunk the parser could not store", 0, false, bodyRefusal, 200, BLBRetryDecision::kShouldRetry},
      {"network failure, last retry made", 3, false, networkFailure, 0, BLBRetryDecision::kShouldNotRetry},
      {"body goes to the application", 0, true, networkFailure, 0, BLBRetryDecision::kShouldNotRetry},
      {"cancelled", 0, false, blbClientErrorWithUserInfo(BLBClientErrorCode::kCancelled, Json::Value()), 0,
       BLBRetryDecision::kShouldNotRetry},
      {"status 0", 0, false, blbClientError(BLBClientErrorCode::kFailedWithStatusZero, "x"), 0,
       BLBRetryDecision::kShouldRetry},
      {"clock skew", 0, false, skewRefusal(), 403, BLBRetryDecision::kShouldCorrectClockSkewAndRetry},
      {"clock skew, last retry made", 3, false, skewRefusal(), 403, BLBRetryDecision::kShouldNotRetry},
      {"skew code with another status", 0, false, skewRefusal(), 400, BLBRetryDecision::kShouldNotRetry},
      {"403 of another code", 0, false, blbServerError(403, otherCode), 403, BLBRetryDecision::kShouldNotRetry},
      {"500", 0, false, blbServerError(500, Json::Value()), 500, BLBRetryDecision::kShouldNotRetry},
      {"404", 0, false, blbServerError(404, Json::Value()), 404, BLBRetryDecision::kShouldNotRetry},
  };
  // The default maximum is 3, so the cases with 3 retries made hit the limit.
  const BLBURLRequestRetryHandler handler = BLBURLRequestRetryHandler::defaultRetryHandler();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BLBNetworkingRequestDelegate delegate;
    if (c.receiveCallback) {
      delegate.onRecieveData = [](std::string_view) {};
    }
    // Every case gets a parser. The size rule therefore always sees a parser, which has refused
    // nothing unless bodyTooLarge is set.
    delegate.responseParser = std::make_shared<BLBHttpResponseParser>(BLBOperationTypes::kGetBucket);
    if (c.bodyTooLarge) {
      // A declared Content-Length one byte above kMostAnswerBytes makes the parser record a
      // refusal. The ASSERT stops the case if the parser accepts it instead.
      const HttpResponse head{
          200, {{"Content-Length", std::to_string(BLBHttpResponseParser::kMostAnswerBytes + 1)}}, ""};
      ASSERT_TRUE(delegate.responseParser->refusalOfDeclaredLength(head).has_value());
    }
    // A status of 0 stands for no answer, and null is passed instead of this response.
    const HttpResponse response{c.status, {}, ""};
    EXPECT_EQ(c.decision, handler.shouldRetry_requestDelegate_response_error(
                              c.retries, delegate, c.status == 0 ? nullptr : &response, c.error));
  }
}

// With a maximum of 0 even the first failure, a skew refusal, is not retried, because the count
// check comes first. The delegate here has no parser at all.
TEST(BLBURLRequestRetryHandlerTest, NoRetryAtAllWithAMaximumOfZero) {
  BLBURLRequestRetryHandler handler;
  handler.maxRetryCount = 0;
  BLBNetworkingRequestDelegate delegate;
  const HttpResponse response{403, {}, ""};
  EXPECT_EQ(BLBRetryDecision::kShouldNotRetry,
            handler.shouldRetry_requestDelegate_response_error(0, delegate, &response, skewRefusal()));
}

// The expected waits are 0.2 · 2^n for n = 0, 1, 2. A skew decision gives 0 even at count 2.
TEST(BLBURLRequestRetryHandlerTest, WaitsDoubleFromAFifthOfASecondExceptAfterASkewRefusal) {
  const BLBURLRequestRetryHandler handler;
  EXPECT_DOUBLE_EQ(0.2, handler.timeIntervalForRetry_retryType(0, BLBRetryDecision::kShouldRetry));
  EXPECT_DOUBLE_EQ(0.4, handler.timeIntervalForRetry_retryType(1, BLBRetryDecision::kShouldRetry));
  EXPECT_DOUBLE_EQ(0.8, handler.timeIntervalForRetry_retryType(2, BLBRetryDecision::kShouldRetry));
  EXPECT_DOUBLE_EQ(0.0, handler.timeIntervalForRetry_retryType(2, BLBRetryDecision::kShouldCorrectClockSkewAndRetry));
}

}  // namespace
}  // namespace doridoraz
