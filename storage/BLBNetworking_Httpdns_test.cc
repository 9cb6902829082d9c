// The whole road of a request whose host the HTTP DNS service resolves: the lookup over HTTPS, the request sent to
// the address for the bucket's host name, with TLS checked against that name.
#include <gtest/gtest.h>

#include <thread>

#include "platform/curl_http_client.h"
#include "testing/scoped_temp_dir.h"
#include "storage/BLBHttpdns.h"
#include "storage/BLBNetworking.h"
#include "testing/local_http_server.h"
#include "testing/local_tls_forwarder.h"
#include "testing/storage_test_support.h"

namespace doridoraz {
namespace {

constexpr const char* kBucketHost = "bkt.store.blb.test";

// The storage service and the HTTP DNS service both behind TLS: the storage service's certificate names only the
// bucket's host, the HTTP DNS service's only its address. Names under ".test" resolve nowhere, so a request reaches
// the storage service only through the address the HTTP DNS double gives (127.0.0.1 for every host).
class BLBNetworkingHttpdnsEndToEndTest : public LocalStorageTest {
 protected:
  void SetUp() override {
    LocalStorageTest::SetUp();
    ASSERT_TRUE(service_);
    Expected<TestCertificates> made =
        makeTestCertificates(folder_.path(), {{"DNS:bkt.store.blb.test"}, {"IP:127.0.0.1"}});
    ASSERT_TRUE(made.ok()) << made.result().message();
    certificates_ = *made;
    auto storageTls = LocalTlsForwarder::start(certificates_.servers[0], service_->port());
    ASSERT_TRUE(storageTls.ok()) << storageTls.result().message();
    storageTls_ = std::move(*storageTls);
    auto dns = LocalHttpServer::start([](const ReceivedHttpRequest& request) {
      const std::string host = request.target.substr(request.target.find("host=") + 5);
      ScriptedHttpResponse answer;
      answer.body = R"({"host":")" + host + R"(","ips":["127.0.0.1"],"ttl":300})";
      return answer;
    });
    ASSERT_TRUE(dns.ok()) << dns.result().message();
    dns_ = std::move(*dns);
    auto dnsTls = LocalTlsForwarder::start(certificates_.servers[1], dns_->port());
    ASSERT_TRUE(dnsTls.ok()) << dnsTls.result().message();
    dnsTls_ = std::move(*dnsTls);

    trusting_ = std::make_shared<CurlHttpClient>(CurlHttpClientOptions{certificates_.caFile});
    BLBHttpdnsSettings settings;
    settings.serviceAddress = "127.0.0.1:" + std::to_string(dnsTls_->port());
    httpdns_ = BLBHttpdns::create({trusting_, nullptr, std::make_shared<DualStackAddressAdapter>(), settings});
    BLBUtil::setHttpdnsLookup(httpdns_);
    BLBUtil::setIpv4AddressAdapter(std::make_shared<DualStackAddressAdapter>());
    configuration_->setIsHttpdnsEnable(true);
    client_ = clientOver(trusting_);
  }
  void TearDown() override {
    client_.reset();
    BLBUtil::setIpv4AddressAdapter(nullptr);
    LocalStorageTest::TearDown();
  }

  std::string serviceDomain() const override { return ".blb.test"; }
  LocalStorageServiceOptions serviceOptions() const override {
    LocalStorageServiceOptions options = LocalStorageTest::serviceOptions();
    options.serviceHost = "store.blb.test";
    return options;
  }

  // A client of the storage service through its TLS port, over http; failed transfers are retried retries times.
  std::unique_ptr<BLBClient> clientOver(std::shared_ptr<HttpClient> http, uint32_t retries = 2) {
    auto client = std::make_unique<BLBClient>("https://store.blb.test:" + std::to_string(storageTls_->port()),
                                              provider(), configuration_);
    BLBNetworkingConfiguration networking;
    networking.maxRetryCount = retries;
    client->setNetworking(
        BLBNetworking::initWithConfiguration(networking, BLBNetworkingSeams{std::move(http), nullptr}));
    return client;
  }

  // Asks the HTTP DNS service for host and waits until its answer is in the cache.
  bool resolved(const std::string& host) {
    httpdns_->resolveHost(host);
    const MonoTime deadline = std::chrono::steady_clock::now() + kStorageTestDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (httpdns_->asynGetIpByHost(host) == std::optional<std::string>("127.0.0.1")) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the answer is handled on the client's thread
    }
    return false;
  }

  ScopedTempDir folder_;
  TestCertificates certificates_;
  std::unique_ptr<LocalTlsForwarder> storageTls_;
  std::unique_ptr<LocalHttpServer> dns_;
  std::unique_ptr<LocalTlsForwarder> dnsTls_;
  std::shared_ptr<CurlHttpClient> trusting_;
  std::shared_ptr<BLBHttpdns> httpdns_;
};

TEST_F(BLBNetworkingHttpdnsEndToEndTest, GetReachesTheServiceAtTheAddressForTheBucketsNameOverVerifiedTls) {
  ASSERT_TRUE(resolved(kBucketHost));
  const std::vector<ReceivedHttpRequest> lookups = dns_->requests();
  ASSERT_EQ(1u, lookups.size());
  EXPECT_EQ("/100000/d?host=bkt.store.blb.test", lookups[0].target);

  ASSERT_TRUE(put("over tls", "bytes through the resolved address"));
  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "over tls";
  AsyncTask<std::shared_ptr<BLBGetObjectResult>> fetched = client_->getObject(get);
  ASSERT_TRUE(finishes(fetched));
  ASSERT_TRUE(fetched.isSucceeded()) << blbErrorOfFailedTask(fetched).description();
  ASSERT_TRUE(fetched.result()->downloadedData);
  EXPECT_EQ("bytes through the resolved address", *fetched.result()->downloadedData);

  const std::vector<LocalStorageRequest> seen = service_->requests();
  ASSERT_EQ(2u, seen.size());
  for (const LocalStorageRequest& request : seen) {
    EXPECT_EQ(std::string(kBucketHost) + ":" + std::to_string(storageTls_->port()), request.header("Host"));
    EXPECT_EQ("/over%20tls", request.target);
    EXPECT_EQ(200, request.status) << "the service checked the signature";
    EXPECT_TRUE(request.header("Authorization").starts_with(std::string("BLB ") + kAccessKeyId + ":"));
  }
  EXPECT_EQ("GET", seen[1].method);
  EXPECT_EQ(2u, storageTls_->handshakes());
}

// The certificate is checked: one from an authority the client does not trust, or one that does not name the
// request's host (here: another bucket's, at the same address), ends the request before anything reaches the
// service.
TEST_F(BLBNetworkingHttpdnsEndToEndTest, CertificateIsCheckedAgainstTheHostName) {
  ASSERT_TRUE(resolved(kBucketHost));
  ASSERT_TRUE(resolved("other.store.blb.test"));
  ASSERT_TRUE(service_->createBucket("other").ok());
  struct Case {
    const char* name;
    std::shared_ptr<HttpClient> http;
    const char* bucket;
  };
  const std::vector<Case> cases = {
      {"untrusted authority", std::make_shared<CurlHttpClient>(CurlHttpClientOptions{certificates_.unrelatedCaFile}),
       "bkt"},
      {"certificate of another name", trusting_, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<BLBClient> client = clientOver(c.http, 0);
    BLBGetObjectRequest get;
    get.bucketName = c.bucket;
    get.objectKey = "k";
    const Error error = errorOf(client->getObject(get));
    EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kNetworkFailed)) << error.description();
    EXPECT_EQ(std::to_string(HttpErrorCode::kServerCertificateUntrusted),
              error.userInfo[kBLBOriginErrorCodeKey].asString())
        << error.description();
  }
  EXPECT_EQ(0u, service_->requestCount());
}

}  // namespace
}  // namespace doridoraz
