/*
 * Checks that each builder puts the domain, code and details that the header describes, that the
 * two domain tests tell client errors from server errors with the same code, and that
 * description() gives the expected text.
 */
#include "storage/BLBError.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(BLBErrorTest, ClientErrorCarriesItsTextUnderErrorMessage) {
  Error error = blbClientError(BLBClientErrorCode::kInvalidArgument, BLBErrorMessage::kInvalidBucketName);
  EXPECT_EQ("com.corvan.blb.clientError", error.domain);
  EXPECT_EQ(3, error.code);
  EXPECT_EQ("Bucket name invalid", error.userInfo["ErrorMessage"].asString());
  // Exactly one member, so the client builder adds nothing besides the message.
  EXPECT_EQ(1u, error.userInfo.size());
  EXPECT_TRUE(isBLBClientError(error, 3));
  EXPECT_FALSE(isBLBServerError(error, 3));
}

TEST(BLBErrorTest, ServerErrorCodeIsMinusTheStatusWithTheParsedBodyOrNothing) {
  Json::Value body;
  body["Code"] = "NoSuchKey";
  body["RequestId"] = "5C3D9175B6FC201293AD4890";
  Error notFound = blbServerError(404, body);
  EXPECT_EQ("com.corvan.blb.serverError", notFound.domain);
  EXPECT_EQ(-404, notFound.code);
  EXPECT_EQ(body, notFound.userInfo);
  EXPECT_TRUE(isBLBServerError(notFound, -404));

  // A null body stays null rather than becoming an empty dictionary.
  Error forbidden = blbServerError(403, Json::Value());
  EXPECT_EQ(-403, forbidden.code);
  EXPECT_TRUE(forbidden.userInfo.isNull());
}

TEST(BLBErrorTest, TransferFailureKeepsThePlatformDetailsAndAddsItsCode) {
  Json::Value details;
  details["NSLocalizedDescription"] = "The network connection was lost.";
  Error lost{"NSURLErrorDomain", -1005, details};

  Error failed = blbTransferError(lost, false);
  EXPECT_TRUE(isBLBClientError(failed, BLBClientErrorCode::kNetworkFailed));
  EXPECT_EQ("The network connection was lost.", failed.userInfo["NSLocalizedDescription"].asString());
  EXPECT_EQ("-1005", failed.userInfo["OriginErrorCode"].asString());

  // When the transfer was cancelled, the details are kept as they are, with no OriginErrorCode
  // added.
  Error cancelled = blbTransferError(Error{"NSURLErrorDomain", -999, details}, true);
  EXPECT_TRUE(isBLBClientError(cancelled, BLBClientErrorCode::kCancelled));
  EXPECT_EQ(details, cancelled.userInfo);

  // Null transfer details still get a dictionary that carries the origin code.
  Error bare = blbTransferError(Error{"NSURLErrorDomain", -1001, Json::Value()}, false);
  EXPECT_EQ("-1001", bare.userInfo["OriginErrorCode"].asString());
}

TEST(BLBErrorTest, DescriptionNamesDomainCodeAndDetails) {
  EXPECT_EQ("Error Domain=com.corvan.blb.clientError Code=5 UserInfo={\"ErrorMessage\":\"This task is cancelled\"}",
            blbClientError(BLBClientErrorCode::kCancelled, BLBErrorMessage::kTaskIsCancelled).description());
  // With null details the expected text has no UserInfo part at all.
  EXPECT_EQ("Error Domain=com.corvan.blb.serverError Code=-403", blbServerError(403, Json::Value()).description());
}

}  // namespace
}  // namespace doridoraz
