/*
 * Tests the storage request message: the validation outcome for each operation type and field
 * combination, the refusal of headers that hold line breaks or zero bytes, the empty dictionaries
 * of a message built without entries, and the masked description. outcomeText turns each
 * validation task into a text, so every expectation compares one message string, with the empty
 * text meaning success.
 */
#include "storage/BLBAllRequestNeededMessage.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "storage/BLBError.h"

namespace doridoraz {
namespace {

using Types = BLBOperationTypes;

// "" for a task that succeeded, else the client error 3's message (anything else is reported as a failure).
std::string outcomeText(const AsyncTask<>& task) {
  // Validation builds its task already finished, so the outcome is read without waiting.
  EXPECT_TRUE(task.isCompleted());
  if (task.isSucceeded()) {
    return "";
  }
  const std::optional<Error> error = task.error();
  // Returning "?" makes the caller's comparison fail as well, on top of the recorded failure.
  if (!error || !isBLBClientError(*error, BLBClientErrorCode::kInvalidArgument)) {
    ADD_FAILURE() << "not a client error 3";
    return "?";
  }
  return error->userInfo[kBLBErrorMessageKey].asString();
}

// One row of the validation table: the fields set on the message, the operation type to check
// against, and the error text expected.
struct ValidationCase {
  const char* what;
  std::optional<std::string> endpoint;
  std::optional<std::string> bucket;
  std::optional<std::string> key;
  BLBOperationType type;
  const char* expected;  // "" when valid
};

TEST(BLBAllRequestNeededMessageTest, ValidationReportsTheLastFailingCheck) {
  const std::string endpoint = "https://blb.corvan.com";
  // Rows that fail more than one check, such as no endpoint with no bucket, or the invalid bucket
  // "b" with no key, expect the later check's message.
  const ValidationCase cases[] = {
      {"service listing needs nothing", endpoint, std::nullopt, std::nullopt, Types::kGetService, ""},
      {"bucket listing needs no key", endpoint, "bucket", std::nullopt, Types::kGetBucket, ""},
      {"multiple delete needs no key", endpoint, "bucket", std::nullopt, Types::kDeleteMultipleObjects, ""},
      {"upload listing needs no key", endpoint, "bucket", std::nullopt, Types::kListMultipartUploads, ""},
      {"object operation with all", endpoint, "bucket", "a/b c", Types::kGetObject, ""},
      {"no endpoint", std::nullopt, "bucket", "k", Types::kGetObject, "Endpoint should not be nil"},
      {"no endpoint and no bucket", std::nullopt, std::nullopt, std::nullopt, Types::kGetBucket,
       "Bucket name should not be nil"},
      {"empty bucket", endpoint, "", std::nullopt, Types::kGetBucket, "Bucket name invalid"},
      {"get object without key", endpoint, "bucket", std::nullopt, Types::kGetObject, "Object key should not be nil"},
      {"head object without key", endpoint, "bucket", std::nullopt, Types::kHeadObject, "Object key should not be nil"},
      {"callback trigger without key", endpoint, "bucket", std::nullopt, Types::kTriggerCallBack,
       "Object key should not be nil"},
      {"invalid bucket, then no key", endpoint, "b", std::nullopt, Types::kPutObject, "Object key should not be nil"},
      {"empty key", endpoint, "bucket", "", Types::kGetObject, "Object key invalid"},
      {"key starting with a slash", endpoint, "bucket", "/k", Types::kDeleteObject, "Object key invalid"},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only endpoint, bucket and key vary; no headers are set, so the header check never decides
    // these rows.
    BLBAllRequestNeededMessage message(c.endpoint, "GET", c.bucket, c.key, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, {}, {});
    EXPECT_EQ(c.expected, outcomeText(message.validateRequestParamsInOperationType(c.type)));
  }
}

TEST(BLBAllRequestNeededMessageTest, HeaderWithLineBreakIsRefusedNeverSent) {
  auto valid = [] {
    return BLBAllRequestNeededMessage("https://blb.corvan.com", "PUT", "bucket", "key", "text/plain", std::nullopt,
                                      std::nullopt, "Thu, 01 Jan 1970 00:00:00 GMT", {}, {});
  };
  // The unchanged message passes, so each failure below comes from the one header that was
  // altered.
  EXPECT_EQ("", outcomeText(valid().validateRequestParamsInOperationType(Types::kPutObject)));

  BLBAllRequestNeededMessage inValue = valid();
  // A CR LF in the value would start a second header line, here one that changes the object's
  // access.
  inValue.headerParams["x-blb-meta-a"] = "1\r\nx-blb-acl: public-read";
  EXPECT_EQ("Header x-blb-meta-a holds a line break",
            outcomeText(inValue.validateRequestParamsInOperationType(Types::kPutObject)));

  BLBAllRequestNeededMessage inName = valid();
  inName.headerParams.emplace("x-blb-meta-a\nInjected", "1");
  // The line break in the name comes back as a backslash and n, so the error text itself holds no
  // line break.
  EXPECT_EQ("Header x-blb-meta-a\\nInjected holds a line break",
            outcomeText(inName.validateRequestParamsInOperationType(Types::kPutObject)));

  BLBAllRequestNeededMessage inStandard = valid();
  // A lone carriage return in a standard header is refused as well, and its fixed name is
  // reported.
  inStandard.contentType = "text/plain\rX: y";
  EXPECT_EQ("Header Content-Type holds a line break",
            outcomeText(inStandard.validateRequestParamsInOperationType(Types::kPutObject)));

  BLBAllRequestNeededMessage withZero = valid();
  // The explicit length keeps the zero byte; the error words it as a line break too.
  withZero.contentSHA1 = std::string("ab\0cd", 5);
  EXPECT_EQ("Header x-blb-hash-sha1 holds a line break",
            outcomeText(withZero.validateRequestParamsInOperationType(Types::kPutObject)));
}

TEST(BLBAllRequestNeededMessageTest, MessageWithoutDictionariesHasEmptyOnesThatTakeEntriesAtOnce) {
  BLBAllRequestNeededMessage message("https://e", "GET", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, {}, {});
  EXPECT_TRUE(message.headerParams.empty());
  EXPECT_TRUE(message.querys.empty());
  EXPECT_FALSE(message.contentSHA1.has_value());
  message.headerParams.emplace("x-blb-meta-a", "1");
  // An upper-case lookup finds the entry added in lower case, so header names match without regard
  // to case.
  EXPECT_EQ("1", message.headerParams["X-BLB-META-A"]);
}

TEST(BLBAllRequestNeededMessageTest, DescriptionListsEveryFieldAndMasksSecrets) {
  BLBAllRequestNeededMessage message(
      "https://blb.corvan.com", "PUT", "bucket", "k", "text/plain", "MD5==", "bytes=0-9",
      "Thu, 01 Jan 1970 00:00:00 GMT",
      {{"Authorization", "BLB id:signature="}, {"X-BLB-Security-Token", "secret-token"}, {"x-blb-meta-a", "1"}},
      {{"acl", ""}}, "sha1");
  // Set so that the last field of the description reads 1 rather than 0.
  message.isHostInCnameExcludeList = true;
  char address[32];
  // The address is formatted the same way description formats it, so the whole text can be
  // compared.
  std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(&message));
  // Headers appear in the map's case-insensitive order (Authorization, x-blb-meta-a,
  // X-BLB-Security-Token), and both secret values are masked even though the token header is in
  // mixed case.
  EXPECT_EQ(std::string("<BLBAllRequestNeededMessage: ") + address +
                ">{endpoint: https://blb.corvan.com\nhttpMethod: PUT\nbucketName: bucket\nobjectKey: k\n"
                "contentType: text/plain\ncontentMd5: MD5==\nrange: bytes=0-9\ndate: Thu, 01 Jan 1970 00:00:00 GMT\n"
                "headerParams: {\n    Authorization = ******;\n    x-blb-meta-a = 1;\n"
                "    X-BLB-Security-Token = ******;\n}\nquerys: {\n    acl = ;\n}\ncontentSHA1: sha1\n"
                "isHostInCnameExcludeList: 1\n}",
            message.description());
  // Checks directly that neither secret text appears anywhere in the description.
  EXPECT_EQ(std::string::npos, message.description().find("secret-token"));
  EXPECT_EQ(std::string::npos, message.description().find("signature="));
}

}  // namespace
}  // namespace doridoraz
