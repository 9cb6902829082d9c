/*
 * Tests presigned and public URLs of the storage client against the local service that
 * LocalStorageTest supplies as service_, with client_ already pointed at it, then fetches each URL
 * with a plain curl so that the service, not the client, judges the signature. Further tests cover
 * the callback trigger and image persist calls, and show that requests with blank names fail
 * before anything is sent. The helpers curlGet, queryOf and resultOf turn tasks and URLs into
 * plain values, so a failed step gives an empty value and the test goes on to report what follows.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "testing/scoped_temp_dir.h"
#include "storage/BLBClient.h"
#include "storage/NSDate_BLB.h"
#include "testing/storage_test_support.h"

namespace doridoraz {
namespace {

// What a plain `curl` GET of a URL gave: the status (0 when curl failed) and the body.
struct Fetched {
  int status = 0;
  std::string body;
};

// Each call gets its own temporary folder for the body. The status is read from curl's --write-out
// on the pipe, and the body is read from the file inside the return statement, before the folder's
// destructor runs.
Fetched curlGet(const std::string& url) {
  ScopedTempDir folder;
  const std::string bodyFile = folder.file("body");
  // The URL holds only letters, digits and "%-._~/:?&=", so single quotes keep it whole for the shell.
  EXPECT_EQ(std::string::npos, url.find('\''));
  const std::string command =
      "curl --noproxy '*' --silent --max-time 60 --output '" + bodyFile + "' --write-out '%{http_code}' '" + url + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed";
    return {};
  }
  // At most 15 bytes are read into a zeroed buffer, so atoi always sees a terminated string. If
  // curl wrote nothing, read is 0 and the status is 0.
  char status[16] = {};
  const size_t read = std::fread(status, 1, sizeof(status) - 1, pipe);
  ::pclose(pipe);
  std::ifstream in(bodyFile, std::ios::binary);
  return {read > 0 ? std::atoi(status) : 0, std::string(std::istreambuf_iterator<char>(in), {})};
}

// The query of url as name -> value, values as written.
std::map<std::string, std::string> queryOf(const std::string& url) {
  // Values stay percent-encoded, and a repeated name keeps its last value. A name without '=' maps
  // to "", so "h/p?a=1&b" gives {a:"1", b:""}. Because the loop runs while start <= size, a URL
  // ending in '?' or '&' adds an empty name.
  std::map<std::string, std::string> query;
  const size_t question = url.find('?');
  if (question == std::string::npos) {
    return query;
  }
  size_t start = question + 1;
  while (start <= url.size()) {
    size_t end = url.find('&', start);
    end = end == std::string::npos ? url.size() : end;
    const std::string item = url.substr(start, end - start);
    const size_t equals = item.find('=');
    query[item.substr(0, equals)] = equals == std::string::npos ? "" : item.substr(equals + 1);
    start = end + 1;
  }
  return query;
}

// On a timeout or failure the error's description goes into the test output, and a default T is
// returned so that later checks fail on their own values rather than crash.
template <typename T>
T resultOf(const AsyncTask<T>& task) {
  EXPECT_TRUE(task.waitUntilFinished(kStorageTestDeadline));
  EXPECT_TRUE(task.isSucceeded()) << (task.isSucceeded() ? "" : blbErrorOfFailedTask(task).description());
  return task.isSucceeded() ? task.result() : T{};
}

class BLBClientPresignTest : public LocalStorageTest {
 protected:
  // The bucket is the first label of the host, and the service's port is appended, because the
  // expected URLs use this bucket-as-subdomain form.
  std::string hostWithPort() const { return "bkt.store.blb.localhost:" + std::to_string(service_->port()); }
};

TEST_F(BLBClientPresignTest, PresignedUrlIsAcceptedByTheServiceUntilItExpires) {
  ASSERT_TRUE(put("dir/a b.txt", "presigned bytes"));
  // The two readings bracket the presign call, so Expires must lie between before + 3600 and after
  // + 3600; if before is 1000, Expires is at least 4600.
  const int64_t before = blb_clockSkewFixedDate() / 1000;
  const std::string url = resultOf(
      client_->presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval("bkt", "dir/a b.txt", 3600));
  const int64_t after = blb_clockSkewFixedDate() / 1000;

  // The space in the key must appear as %20 in the path.
  EXPECT_TRUE(url.starts_with("http://" + hostWithPort() + "/dir/a%20b.txt?")) << url;
  const std::map<std::string, std::string> query = queryOf(url);
  // The lambda lists the names in the map's sorted order, so this checks that exactly these three
  // parameters are present and no others.
  EXPECT_EQ((std::vector<std::string>{"BLBAccessKeyId", "Expires", "Signature"}),
            [&] {
              std::vector<std::string> names;
              for (const auto& [name, value] : query) {
                names.push_back(name);
              }
              return names;
            }());
  EXPECT_EQ(kAccessKeyId, query.at("BLBAccessKeyId"));
  const int64_t expires = std::stoll(query.at("Expires"));
  EXPECT_GE(expires, before + 3600);
  EXPECT_LE(expires, after + 3600);

  const Fetched fetched = curlGet(url);
  EXPECT_EQ(200, fetched.status);
  EXPECT_EQ("presigned bytes", fetched.body);

  // Signed over the raw key and the expiry: changing either is refused, and so is an expired URL.
  std::string tampered = url;
  // Only the first digit of Expires is changed, to (d + 1) % 10, so "1…" becomes "2…" and "9…"
  // becomes "0…". The length stays the same, and 8 is the length of "Expires=".
  tampered.replace(tampered.find("Expires=") + 8, 1, std::to_string((query.at("Expires")[0] - '0' + 1) % 10));
  EXPECT_EQ(403, curlGet(tampered).status);
  const std::string expired = resultOf(
      client_->presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval("bkt", "dir/a b.txt", -10));
  EXPECT_EQ(403, curlGet(expired).status);
}

// Parameters go into the query; only the sub-resources among them are signed, as the service checks them.
TEST_F(BLBClientPresignTest, ParametersJoinTheQueryAndOnlySubresourcesAreSigned) {
  ASSERT_TRUE(put("k", "bytes"));
  const std::string url =
      resultOf(client_->presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval_withParameters(
          "bkt", "k", 600, {{"response-content-type", "text/plain"}, {"client-tag", "x y"}}));
  const std::map<std::string, std::string> query = queryOf(url);
  EXPECT_EQ("text/plain", query.at("response-content-type"));
  // The space in "x y" is encoded as %20, and queryOf reports values as written.
  EXPECT_EQ("x%20y", query.at("client-tag"));
  EXPECT_EQ(200, curlGet(url).status);
}

class BLBClientPresignStsTest : public BLBClientPresignTest {
 protected:
  LocalStorageServiceOptions serviceOptions() const override {
    LocalStorageServiceOptions options = BLBClientPresignTest::serviceOptions();
    // The service is told that this access key carries this session token, so a URL signed without
    // the token fails.
    options.securityTokens = {{kAccessKeyId, "session/token=1"}};
    return options;
  }
};

TEST_F(BLBClientPresignStsTest, TemporaryCredentialsAddTheirSecurityToken) {
  client_->setCredentialProvider(
      std::make_shared<BLBStsTokenCredentialProvider>(kAccessKeyId, kAccessKeySecret, "session/token=1"));
  ASSERT_TRUE(put("k", "sts bytes"));
  const std::string url =
      resultOf(client_->presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval("bkt", "k", 600));
  // The '=' in the token is encoded as %3D while '/' is kept.
  EXPECT_EQ("session/token%3D1", queryOf(url).at("security-token"));
  const Fetched fetched = curlGet(url);
  EXPECT_EQ(200, fetched.status);
  EXPECT_EQ("sts bytes", fetched.body);

  // Without the token the service refuses the same signature.
  std::string stripped = url;
  // The erased length covers the name, the encoded value and the '&' that follows, so the rest of
  // the query stays well formed.
  stripped.erase(stripped.find("security-token="), std::string("security-token=session/token%3D1&").size());
  EXPECT_EQ(403, curlGet(stripped).status);
}

TEST_F(BLBClientPresignTest, SignatureOfTheWrongShapeFailsWithClientError1) {
  // Each string departs from the form "BLB", a space, and a key and signature joined by exactly
  // one colon.
  for (const std::string signature : {"no colon at all", "XYZ key:signature", "BLB key:sig:nature", "", "BLBkey:sig"}) {
    SCOPED_TRACE(signature);
    client_->setCredentialProvider(std::make_shared<BLBCustomSignerCredentialProvider>(
        [signature](const std::string&, std::optional<Error>&) { return std::optional<std::string>(signature); }));
    AsyncTask<std::string> task =
        client_->presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval("bkt", "k", 60);
    const Error error = errorOf(task);
    EXPECT_TRUE(isBLBClientError(error, 1)) << error.description();
    EXPECT_EQ(BLBErrorMessage::kInvalidSignature, messageOf(error));
  }
  // The signer's own failure comes through as the provider reports it.
  client_->setCredentialProvider(
      std::make_shared<BLBCustomSignerCredentialProvider>([](const std::string&, std::optional<Error>& error) {
        // Even though the signer reports its own error, the check below expects client error 1.
        error = Error{"signer", 42, Json::Value()};
        return std::optional<std::string>();
      }));
  EXPECT_TRUE(isBLBClientError(
      errorOf(client_->presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval("bkt", "k", 60)), 1));
  // All of these failures arise while signing locally, so no request reaches the service.
  EXPECT_EQ(0u, service_->requestCount());
}

TEST_F(BLBClientPresignTest, PublicUrlKeepsThePortAndReachesAPublicObject) {
  ASSERT_TRUE(put("pub lic", "public bytes"));
  BLBPutObjectACLRequest acl;
  acl.bucketName = "bkt";
  acl.objectKey = "pub lic";
  acl.acl = "public-read";
  // The object is made public-read so that an unsigned URL can fetch it.
  ASSERT_TRUE(finishes(client_->putObjectACL(acl)));

  const std::string url = resultOf(client_->presignPublicURLWithBucketName_withObjectKey("bkt", "pub lic"));
  EXPECT_EQ("http://" + hostWithPort() + "/pub%20lic", url);
  const Fetched fetched = curlGet(url);
  EXPECT_EQ(200, fetched.status);
  EXPECT_EQ("public bytes", fetched.body);
  // A parameter with an empty value is written as its bare name, "b", without '='.
  EXPECT_EQ("http://" + hostWithPort() + "/pub%20lic?a=1&b",
            resultOf(client_->presignPublicURLWithBucketName_withObjectKey_withParameters(
                "bkt", "pub lic", {{"a", "1"}, {"b", ""}})));

  // An endpoint without a port gives URLs without one; a host off the service's domain is kept as it is.
  client_->setEndpoint("https://cdn.example.org");
  EXPECT_EQ("https://cdn.example.org/x",
            resultOf(client_->presignPublicURLWithBucketName_withObjectKey("bkt", "x")));
  // The path in the endpoint is dropped. A host under the service's domain gets the bucket
  // prepended, while the host above was kept without the bucket.
  client_->setEndpoint("https://store.blb.localhost/ignored/path");
  EXPECT_EQ("https://bkt.store.blb.localhost/x",
            resultOf(client_->presignPublicURLWithBucketName_withObjectKey("bkt", "x")));
}

TEST_F(BLBClientPresignTest, TriggerCallBackGetsTheCallbackServersAnswer) {
  // The object is 1234 bytes long so that ${size} below expands to a known number.
  ASSERT_TRUE(put("photo.jpg", std::string(1234, 'p')));
  BLBCallBackRequest request;
  request.bucketName = "bkt";
  request.objectName = "photo.jpg";
  request.callbackParam["callbackUrl"] = "http://callback.example/cb";
  // ${object} and ${size} come from the object, and ${x:v} comes from callbackVar.
  request.callbackParam["callbackBody"] = "o=${object}&s=${size}&v=${x:v}";
  request.callbackVar["x:v"] = "1";
  std::shared_ptr<BLBCallBackResult> result = resultOf(client_->triggerCallBack(request));
  ASSERT_TRUE(result && result->serverReturnJsonString);
  // The local service answers with the callback parameters as JSON, keys sorted, with placeholders
  // substituted.
  EXPECT_EQ(R"({"callbackBody":"o=photo.jpg&s=1234&v=1","callbackUrl":"http://callback.example/cb"})",
            *result->serverReturnJsonString);
  const LocalStorageRequest sent = service_->requests().back();
  EXPECT_EQ("POST", sent.method);
  // The callback is sent as a POST to the object with the x-blb-process sub-resource.
  EXPECT_EQ("/photo.jpg?x-blb-process", sent.target);
  EXPECT_FALSE(sent.header("Content-MD5").empty());

  BLBCallBackRequest missing;
  missing.bucketName = "bkt";
  missing.objectName = "none.jpg";
  missing.callbackParam = request.callbackParam;
  // A missing object surfaces as a server error with the negated HTTP status, -404.
  EXPECT_TRUE(isBLBServerError(errorOf(client_->triggerCallBack(missing)), -404));
}

TEST_F(BLBClientPresignTest, ImagePersistSavesTheResultAsAnotherObject) {
  ASSERT_TRUE(put("in.jpg", "image bytes"));
  BLBImagePersistRequest request;
  request.fromBucket = "bkt";
  request.fromObject = "in.jpg";
  request.toBucket = "bkt";
  request.toObject = "out/small.jpg";
  request.action = "resize,w_100";
  std::shared_ptr<BLBImagePersistResult> result = resultOf(client_->imageActionPersist(request));
  ASSERT_TRUE(result);
  EXPECT_EQ(200, result->httpResponseCode);
  const std::optional<LocalStorageObject> saved = service_->object("bkt", "out/small.jpg");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ("image bytes", saved->data);
  // The local service saves the source bytes unchanged and records the action, prefixed with
  // "image/", in a meta header.
  EXPECT_EQ("image/resize,w_100", saved->headers.at("x-blb-meta-persisted-action"));
}

// Empty names fail at once in the task facility's domain, and nothing is sent.
TEST_F(BLBClientPresignTest, CallbackAndPersistRefuseEmptyFields) {
  // Every refusal must be in the task error domain with code 3 and carry the given message.
  auto check = [](const Error& error, const char* message) {
    EXPECT_EQ(kBLBTaskErrorDomain, error.domain);
    EXPECT_EQ(3, error.code);
    EXPECT_EQ(message, messageOf(error));
  };
  BLBCallBackRequest callback;
  // A bucket name of a single space counts as empty.
  callback.bucketName = " ";
  callback.objectName = "k";
  check(errorOf(client_->triggerCallBack(callback)), "bucketName should not be empty!");
  callback.bucketName = "bkt";
  callback.objectName = "";
  check(errorOf(client_->triggerCallBack(callback)), "objectName should not be empty!");

  for (int blank = 0; blank < 5; ++blank) {
    BLBImagePersistRequest persist;
    persist.fromBucket = "bkt";
    persist.fromObject = "in.jpg";
    persist.toBucket = "bkt";
    persist.toObject = "out.jpg";
    persist.action = "resize,w_1";
    // Each pass builds a fresh request and blanks exactly one of the five fields with "\n", which
    // also counts as empty.
    std::optional<std::string>* fields[] = {&persist.fromBucket, &persist.fromObject, &persist.toBucket,
                                            &persist.toObject, &persist.action};
    *fields[blank] = "\n";
    check(errorOf(client_->imageActionPersist(persist)), "imagePersist parameters not be empty!");
  }
  // None of the refused calls in this test sent a request.
  EXPECT_EQ(0u, service_->requestCount());
}

}  // namespace
}  // namespace doridoraz
