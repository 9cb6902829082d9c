// Answers refused for their size: the request that got one is not sent again, on the storage client's own road and
// on the roads that serve it (the federation token and the HTTP DNS lookup).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "storage/BLBAuthCredentialProvider.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBHttpdns.h"
#include "testing/local_http_server.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage/local_redirecting_client.h"
#include "testing/storage_test_support.h"

namespace doridoraz {
namespace {

// A file of size zero bytes; false when it cannot be made.
bool makeZeroFile(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  return ::close(fd) == 0 && sized;
}

std::string tooLargeText(size_t most) { return "response body larger than " + std::to_string(most) + " bytes"; }

class BLBNetworkingAnswerSizeTest : public LocalStorageTest {
 protected:
  // The error of a getObject into memory of key, or of the listing of "bkt".
  Error errorOfGet(const std::string& key) {
    BLBGetObjectRequest get;
    get.bucketName = "bkt";
    get.objectKey = key;
    return errorOf(client_->getObject(get));
  }
  Error errorOfListing() {
    BLBGetBucketRequest list;
    list.bucketName = "bkt";
    return errorOf(client_->getBucket(list));
  }
};

// The body collected in memory passes its bound by one byte: the caller gets client error 6 naming the bound after
// one request, whether the answer's length was declared (then nothing of the body is collected) or found by counting
// the bytes as they came. The default of three retries would otherwise send the same request four times.
TEST_F(BLBNetworkingAnswerSizeTest, AnswerPastTheBoundInMemoryIsAskedForOnce) {
  ScopedTempDir folder;
  const std::string objectFile = folder.file("large.bin");
  ASSERT_TRUE(makeZeroFile(objectFile, BLBHttpResponseParser::kMostObjectBytesInMemory + 1));
  BLBPutObjectRequest put;
  put.bucketName = "bkt";
  put.objectKey = "large";
  put.uploadingFileURL = "file://" + objectFile;
  auto stored = client_->putObject(put);
  ASSERT_TRUE(finishes(stored));
  ASSERT_TRUE(stored.isSucceeded()) << errorOf(stored).description();

  struct Case {
    const char* what;
    bool listing;         // else the object "large", into memory
    bool declaredLength;  // else the answer has no Content-Length
    size_t most;
  };
  const Case cases[] = {
      {"an object one byte past the bound", false, true, BLBHttpResponseParser::kMostObjectBytesInMemory},
      {"a listing one byte past the bound", true, true, BLBHttpResponseParser::kMostAnswerBytes},
      {"a listing past the bound without a length", true, false, BLBHttpResponseParser::kMostAnswerBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = service_->requestCount();
    LocalStorageFault fault;
    fault.onRequest = before + 1;
    if (c.listing) {
      fault.kind = LocalStorageFault::Kind::kPaddedBody;
      fault.paddedBodyBytes = c.most + 1;
      service_->addFault(fault);
    }
    if (!c.declaredLength) {
      fault.kind = LocalStorageFault::Kind::kNoLength;
      service_->addFault(fault);
    }
    const Error error = c.listing ? errorOfListing() : errorOfGet("large");
    service_->clearFaults();
    EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kNetworkFailed)) << error.description();
    EXPECT_EQ(tooLargeText(c.most), messageOf(error));
    EXPECT_EQ(std::to_string(HttpErrorCode::kCancelled), error.userInfo[kBLBOriginErrorCodeKey].asString());
    EXPECT_EQ(before + 1, service_->requestCount());
  }

  // The length a HEAD answer names is the object's: no body comes, and nothing is refused.
  BLBHeadObjectRequest head;
  head.bucketName = "bkt";
  head.objectKey = "large";
  auto met = client_->headObject(head);
  ASSERT_TRUE(finishes(met));
  ASSERT_TRUE(met.isSucceeded()) << errorOf(met).description();
  EXPECT_EQ(std::to_string(BLBHttpResponseParser::kMostObjectBytesInMemory + 1),
            met.result()->objectMeta["Content-Length"]);
}

// The token and HTTP DNS roads ask once for an answer that passes what the HTTP client collects: a signed request
// whose token answer is refused ends without a second fetch (and without reaching the service), and a request whose
// host lookup is refused still goes to the host by name, after a single lookup.
TEST_F(BLBNetworkingAnswerSizeTest, TokenOrAddressAnswerPastTheBoundIsAskedForOnce) {
  enum class Road { kToken, kHttpdns };
  struct Case {
    const char* what;
    Road road;
  };
  const Case cases[] = {{"the federation token", Road::kToken}, {"the HTTP DNS lookup", Road::kHttpdns}};
  ASSERT_TRUE(put("small", "bytes"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpResponse oversized;
    oversized.headers = {{"Content-Length", std::to_string(kDefaultHttpMaxBodyBytes + 1)}};
    oversized.zeroBodyBytes = kDefaultHttpMaxBodyBytes + 1;
    auto started = LocalHttpServer::start({oversized});
    ASSERT_TRUE(started.ok()) << started.result().message();
    std::unique_ptr<LocalHttpServer> server = std::move(*started);
    const size_t before = service_->requestCount();
    BLBGetObjectRequest get;
    get.bucketName = "bkt";
    get.objectKey = "small";
    if (c.road == Road::kToken) {
      BLBClient client(service_->endpoint(), std::make_shared<BLBAuthCredentialProvider>(server->url("/sts")),
                       configuration_);
      const Error error = errorOf(client.getObject(get));
      EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kSigningFailed)) << error.description();
      EXPECT_EQ(BLBErrorMessage::kNoFederationToken, messageOf(error));
      EXPECT_EQ(before, service_->requestCount());
    } else {
      auto lookups = std::make_shared<LocalRedirectingClient>(server->url(""));
      BLBHttpdns::Dependencies dependencies;
      dependencies.httpClient = lookups;
      dependencies.addressAdapter = std::make_shared<DualStackAddressAdapter>();
      dependencies.settings.serviceAddress = "127.0.0.1";
      BLBUtil::setHttpdnsLookup(BLBHttpdns::create(std::move(dependencies)));
      auto fetched = client_->getObject(get);
      ASSERT_TRUE(finishes(fetched));
      EXPECT_TRUE(fetched.isSucceeded()) << errorOf(fetched).description();
      EXPECT_EQ(std::vector<std::string>{"failure " + std::to_string(HttpErrorCode::kResponseTooLarge)},
                lookups->handled.waitFor(1));
      BLBUtil::setHttpdnsLookup(std::make_shared<NoHttpdnsAnswer>());
      EXPECT_EQ(before + 1, service_->requestCount());
    }
    EXPECT_EQ(1u, server->requests().size());
  }
}

}  // namespace
}  // namespace doridoraz
