/*
 * Checks the storage models against fixed expectations: the Range header a byte range renders,
 * which fields the list requests put into their query dictionaries, the defaults a fresh request
 * starts with, how cancel reaches a request's delegate, its running transfer and a resumable
 * upload's registered child, and the text results give of themselves. Cancellation is observed
 * through a transfer whose cancel only counts calls. Description strings are compared using the
 * object's own address printed with %p.
 */
#include "storage/BLBModel.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "storage/BLBNetworkingRequestDelegate.h"

namespace doridoraz {
namespace {

// A running transfer that counts its cancels.
class CountingTransfer final : public HttpTransfer {
 public:
  // Does nothing else on cancel, so a test can call it any number of times and read only the
  // count.
  void cancel() override { ++cancels; }
  int cancels = 0;
};

// Prints the address the way %p does in the descriptions, so the expected text matches whatever
// address the object gets at run time; 32 bytes hold any pointer's hexadecimal text.
std::string addressOf(const void* object) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", object);
  return text;
}

TEST(BLBModelTest, RangeRendersItsHeaderForEachKindOfBound) {
  struct Case {
    int64_t start;
    int64_t end;
    const char* header;
  };
  // Negative bounds are not rejected. A single -1 drops its side: start 100 and end -1 give
  // bytes=100-, and start -1 and end 500 give bytes=-500. Both at -1, or other negatives, are
  // printed as they are: -5 and -7 give bytes=-5--7.
  constexpr Case kCases[] = {
      {0, 99, "bytes=0-99"},   {100, -1, "bytes=100-"}, {-1, 500, "bytes=-500"},
      {-1, -1, "bytes=-1--1"}, {-5, -7, "bytes=-5--7"}, {0, 0, "bytes=0-0"},
  };
  for (const Case& c : kCases) {
    // Labels a failure with the expected header, so the failing case is known.
    SCOPED_TRACE(c.header);
    EXPECT_EQ(c.header, BLBRange(c.start, c.end).toHeaderString());
  }
  EXPECT_EQ("Range: bytes=0-99", BLBRange(0, 99).description());
}

TEST(BLBModelTest, QueryDictionariesHoldOnlyTheFieldsThatAreSet) {
  BLBGetServiceRequest service;
  // A fresh request sets nothing, so its dictionary is empty. Values that are set are sent as
  // given, even an empty prefix or a negative max-keys, which becomes "-3".
  EXPECT_TRUE(service.getQueryDict().empty());
  service.prefix = "";
  service.maxKeys = -3;
  EXPECT_EQ((BLBQueryParams{{"prefix", ""}, {"max-keys", "-3"}}), service.getQueryDict());

  BLBGetBucketRequest bucket;
  bucket.bucketName = "b";  // not a query parameter
  EXPECT_TRUE(bucket.getQueryDict().empty());
  bucket.delimiter = "/";
  bucket.marker = "m";
  bucket.maxKeys = 100;
  EXPECT_EQ((BLBQueryParams{{"delimiter", "/"}, {"marker", "m"}, {"max-keys", "100"}}), bucket.getQueryDict());

  BLBListMultipartUploadsRequest uploads;
  EXPECT_TRUE(uploads.getQueryDict().empty());
  uploads.delimiter = "/";
  uploads.prefix = "p";
  uploads.keyMarker = "k";
  uploads.maxUploads = 7;
  uploads.uploadIdMarker = "u";
  uploads.encodingType = "url";
  // All six list parameters appear, under their hyphenated query names.
  EXPECT_EQ((BLBQueryParams{{"delimiter", "/"},
                            {"prefix", "p"},
                            {"key-marker", "k"},
                            {"max-uploads", "7"},
                            {"upload-id-marker", "u"},
                            {"encoding-type", "url"}}),
            uploads.getQueryDict());
}

TEST(BLBModelTest, RequestsStartWithTheirDefaults) {
  BLBPutObjectRequest put;
  // A new request must be signed, is not cancelled, leaves the CRC choice unset and owns its own
  // delegate with HTTP DNS on and no interceptors.
  EXPECT_TRUE(put.isAuthenticationRequired);
  EXPECT_FALSE(put.isCancelled());
  EXPECT_EQ(BLBRequestCRCFlag::kUnset, put.crcFlag);
  ASSERT_NE(nullptr, put.requestDelegate);
  EXPECT_TRUE(put.requestDelegate->isHttpdnsEnable);
  EXPECT_TRUE(put.requestDelegate->interceptors.empty());
  EXPECT_TRUE(put.objectMeta.empty());
  EXPECT_TRUE(put.callbackParam.isNull());
  EXPECT_FALSE(put.contentType.has_value());

  EXPECT_TRUE(BLBDeleteMultipleObjectsRequest().quiet);
  // Both multipart kinds start with 256 KiB parts: 262144 = 256 × 1024.
  EXPECT_EQ(262144u, BLBMultipartUploadRequest().partSize);
  BLBResumableUploadRequest resumable;
  EXPECT_EQ(262144u, resumable.partSize);
  EXPECT_TRUE(resumable.deleteUploadIdOnCancelling);
  // No child is registered until setRunningChildrenRequest is called.
  EXPECT_EQ(nullptr, resumable.runningChildrenRequest());
}

TEST(BLBModelTest, CancelBeforeStartOnlySetsTheFlags) {
  BLBGetObjectRequest request;
  // No transfer exists yet, so cancel can only mark the request and its delegate.
  request.cancel();
  EXPECT_TRUE(request.isCancelled());
  EXPECT_TRUE(request.requestDelegate->isRequestCancelled());
  request.requestDelegate->reset();
  EXPECT_TRUE(request.requestDelegate->isRequestCancelled());  // until an attempt has been refused because of it
  EXPECT_FALSE(request.requestDelegate->beginAttempt());
  // Now that an attempt has been refused, reset clears the delegate's flag; the request's own flag
  // is separate.
  request.requestDelegate->reset();
  EXPECT_FALSE(request.requestDelegate->isRequestCancelled());
  EXPECT_TRUE(request.isCancelled());  // the request stays cancelled for good
}

TEST(BLBModelTest, CancelStopsTheRunningTransfer) {
  BLBGetObjectRequest request;
  auto transfer = std::make_shared<CountingTransfer>();
  // Cancel finds the transfer only through this registration as the delegate's current session
  // task.
  request.requestDelegate->setCurrentSessionTask(transfer);
  request.cancel();
  EXPECT_EQ(1, transfer->cancels);
}

TEST(BLBModelTest, ResumableCancelReachesTheRegisteredChildWhileItExists) {
  BLBResumableUploadRequest upload;
  auto child = std::make_shared<BLBUploadPartRequest>();
  auto childTransfer = std::make_shared<CountingTransfer>();
  child->requestDelegate->setCurrentSessionTask(childTransfer);
  upload.setRunningChildrenRequest(child);
  // Cancel passes from the parent to the child's request and on to the child's transfer.
  upload.cancel();
  EXPECT_TRUE(upload.isCancelled());
  EXPECT_TRUE(child->isCancelled());
  EXPECT_EQ(1, childTransfer->cancels);

  BLBResumableUploadRequest orphan;
  // The parent keeps the child only weakly, so a child nobody else owns is gone at once.
  orphan.setRunningChildrenRequest(std::make_shared<BLBUploadPartRequest>());  // gone at once
  EXPECT_EQ(nullptr, orphan.runningChildrenRequest());
  // With no child left, cancel still marks the parent and has nothing else to reach.
  orphan.cancel();
  EXPECT_TRUE(orphan.isCancelled());
}

TEST(BLBModelTest, ResultsDescribeThemselves) {
  BLBGetObjectACLResult acl;
  acl.httpResponseCode = 200;
  acl.grant = "private";
  // The address is part of the text, so the expectation is built from the object's own address.
  EXPECT_EQ("<BLBGetObjectACLResult: " + addressOf(&acl) + ">: {\n\tcode: 200;\n\tgrant:private \n}",
            acl.description());

  BLBResult result;
  result.httpResponseCode = 204;
  result.requestId = "RID";
  result.httpResponseHeaderFields = {{"x-blb-request-id", "RID"}};
  result.localCRC64ecma = "42";
  // Headers are listed one per line, indented four spaces and ended with a semicolon, inside
  // braces; local_crc64ecma closes the text.
  EXPECT_EQ(
      "BLBResult<" + addressOf(&result) +
          "> : {httpResponseCode: 204, requestId: RID, httpResponseHeaderFields: {\n    x-blb-request-id = RID;\n}"
          ", local_crc64ecma: 42}",
      result.description());
}

}  // namespace
}  // namespace doridoraz
