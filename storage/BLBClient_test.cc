/*
 * Tests BLBClient against the local storage service that the LocalStorageTest fixture runs,
 * checking both what each operation puts on the wire and how its answer is parsed. The main test
 * walks a table of OperationStep entries in order. Each step builds and sends its request, turns
 * its typed task into a BLBResult task with common, and compares the last request the service
 * recorded with the step's method, Host, target and headers before running its own check. Captured
 * locals carry the multipart upload id, the part list and the append CRC from earlier steps to
 * later ones, so the table's order matters. The other tests cover scheme defaulting of endpoints,
 * content type guessing, unsigned requests and ACLs, signature refusal, dot-segment keys, argument
 * checks, existence checks, the shared cancel error, a client without a configuration, and CNAME
 * exclusion.
 */
#include "storage/BLBClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/base64.h"
#include "platform/digest.h"
#include "storage/BLBNetworking.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/NSMutableData_BLB_CRC.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage_test_support.h"

namespace doridoraz {
namespace {

// Wraps bytes in a shared const string, the form that uploadingData and uploadPartData take for
// uploads from memory.
std::shared_ptr<const std::string> shared(std::string bytes) {
  return std::make_shared<const std::string>(std::move(bytes));
}

// Adds nothing of its own; the tests use the fixture's client_, service_ and configuration_ and
// its helpers put, finishes, errorOf and provider.
class BLBClientTest : public LocalStorageTest {};

// One operation of the table: what it sends, as the service recorded it, and what its result says.
struct OperationStep {
  // Passed to SCOPED_TRACE, so a failure names the step it happened in.
  const char* name;
  // Called once, in table order. It starts the operation and returns its task before that task
  // finishes.
  std::function<AsyncTask<std::shared_ptr<BLBResult>>()> run;
  // Compared with the recorded request's method, for example "HEAD" or "DELETE".
  const char* method;
  std::string host;                            // the Host header without its port
  std::function<std::string()> target;         // path and query as sent (known once the earlier steps have run)
  std::map<std::string, std::string> headers;  // headers that must have these values ("" for "absent")
  // Runs only after the task has succeeded and its request has matched, and receives the result
  // through the common base type.
  std::function<void(const BLBResult&)> check;
};

// Erases a typed operation task into the common result type.
template <typename R>
AsyncTask<std::shared_ptr<BLBResult>> common(AsyncTask<std::shared_ptr<R>> task) {
  // The continuation upcasts the shared pointer to BLBResult, so a step's check can later downcast
  // it with as<R>.
  return task.continueOnSuccessWith(
      [](const std::shared_ptr<R>& result) { return std::shared_ptr<BLBResult>(result); });
}

template <typename R>
const R& as(const BLBResult& result) {
  // A mismatch records a non-fatal failure and falls back to one static default R per type, so the
  // check goes on without dereferencing null.
  const R* typed = dynamic_cast<const R*>(&result);
  EXPECT_NE(nullptr, typed) << "another result class";
  static const R empty{};
  return typed != nullptr ? *typed : empty;
}

// Produces the Content-MD5 header value, which is the base64 text of the MD5 digest rather than
// its hex form.
std::string base64Md5(const std::string& data) { return base64Encode(*md5(data)); }

// Gives a target that is known before the run. Targets holding an upload id are lambdas instead,
// because that id is read only after the earlier steps have set it.
std::function<std::string()> fixed(std::string target) {
  return [target = std::move(target)] { return target; };
}

TEST_F(BLBClientTest, EveryOperationSendsItsRequestAndParsesItsAnswer) {
  // With CRC-64 on, results carry localCRC64ecma and appendObject fills its delegate's contentCRC,
  // both of which the steps check.
  configuration_->setCrc64Verifiable(true);
  ScopedTempDir folder;
  const std::string partFile = folder.file("part2.bin");
  // The file holds the 11 bytes of "second part", which is why the file-based uploadPart step
  // expects Content-Length 11.
  std::ofstream(partFile, std::ios::binary) << "second part";
  // 100 * 1024 = 102400 bytes. The part is recorded with that size for completeMultipartUpload,
  // which later checks it as the head of the joined object.
  const std::string firstPart(100 * 1024, 'p');
  std::string uploadId;
  std::string abortedId;
  std::vector<BLBPartInfo> parts;
  std::optional<std::string> logCrc;
  const std::string service = "store.blb.localhost";
  // The bucket is named in the Host header, giving "tbl.store.blb.localhost", so object targets
  // start at "/" with no bucket segment.
  const std::string bucket = "tbl." + service;
  // Request models live as long as their operation.
  std::vector<std::shared_ptr<BLBRequest>> models;
  // Pushes the model into models so that it outlives run's lambda, and hands back the same shared
  // pointer type it was given.
  auto model = [&](auto made) {
    models.push_back(made);
    return made;
  };

  const std::vector<OperationStep> steps = {
      {"createBucket",
       [&] {
         auto request = model(std::make_shared<BLBCreateBucketRequest>());
         request->bucketName = "tbl";
         request->location = "local-2";
         request->xBlbACL = "public-read";
         // The location answer is expected to be "/tbl". The request carries x-blb-acl and targets
         // "/" on the bucket's host.
         return common(client_->createBucket(*request));
       },
       "PUT",
       bucket,
       fixed("/"),
       {{"x-blb-acl", "public-read"}},
       [](const BLBResult& r) { EXPECT_EQ("/tbl", as<BLBCreateBucketResult>(r).location); }},
      {"getService",
       [&] {
         auto request = model(std::make_shared<BLBGetServiceRequest>());
         request->prefix = "tb";
         request->maxKeys = 10;
         // The expected target lists max-keys before prefix, whatever order the fields are set in.
         return common(client_->getService(*request));
       },
       "GET",
       service,
       fixed("/?max-keys=10&prefix=tb"),
       {},
       [](const BLBResult& r) {
         const auto& result = as<BLBGetServiceResult>(r);
         EXPECT_EQ("local-owner", result.ownerId);
         EXPECT_EQ("tb", result.prefix);
         EXPECT_EQ(10, result.maxKeys);
         ASSERT_EQ(1u, result.buckets.size());
         EXPECT_EQ("tbl", result.buckets[0]["Name"].asString());
       }},
      {"getBucketACL",
       [&] {
         auto request = model(std::make_shared<BLBGetBucketACLRequest>());
         request->bucketName = "tbl";
         return common(client_->getBucketACL(*request));
       },
       "GET",
       bucket,
       fixed("/?acl"),
       {},
       [](const BLBResult& r) { EXPECT_EQ("public-read", as<BLBGetBucketACLResult>(r).aclGranted); }},
      {"putObject",
       [&] {
         auto request = model(std::make_shared<BLBPutObjectRequest>());
         request->bucketName = "tbl";
         request->objectKey = "dir/a b.txt";
         request->uploadingData = shared("hello");
         // The meta map also holds a content-disposition entry. The expected header is
         // "attachment", so the dedicated field wins over it.
         request->objectMeta = {{"x-blb-meta-colour", "blue"}, {"content-disposition", "replaced"}};
         request->contentDisposition = "attachment";
         request->cacheControl = "no-cache";
         request->contentMd5 = base64Md5("hello");
         request->contentSHA1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";
         // The callback JSON is expected compact and base64-encoded in x-blb-callback.
         Json::Value callback(Json::objectValue);
         callback["callbackUrl"] = "http://cb.example/";
         request->callbackParam = callback;
         // The key's space becomes %20 in the target. Content-Type text/plain is taken from the
         // key's ".txt", since none is set.
         return common(client_->putObject(*request));
       },
       "PUT",
       bucket,
       fixed("/dir/a%20b.txt"),
       {{"Content-Type", "text/plain"},
        {"Content-MD5", base64Md5("hello")},
        {"x-blb-meta-colour", "blue"},
        {"Content-Disposition", "attachment"},
        {"Cache-Control", "no-cache"},
        {"x-blb-hash-sha1", "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d"},
        {"x-blb-callback", base64Encode(R"({"callbackUrl":"http://cb.example/"})")}},
       [&](const BLBResult& r) {
         EXPECT_EQ(service_->object("tbl", "dir/a b.txt")->eTag, as<BLBPutObjectResult>(r).eTag);
         // localCRC64ecma is the decimal text of the CRC-64 of the uploaded bytes "hello".
         EXPECT_EQ(std::to_string(blb_crc64("hello")), r.localCRC64ecma);
       }},
      {"headObject",
       [&] {
         auto request = model(std::make_shared<BLBHeadObjectRequest>());
         request->bucketName = "tbl";
         request->objectKey = "dir/a b.txt";
         return common(client_->headObject(*request));
       },
       "HEAD",
       bucket,
       fixed("/dir/a%20b.txt"),
       {{"Content-Type", ""}},
       [](const BLBResult& r) {
         const auto& meta = as<BLBHeadObjectResult>(r).objectMeta;
         EXPECT_EQ("blue", meta.at("x-blb-meta-colour"));
         EXPECT_EQ("5", meta.at("Content-Length"));
         EXPECT_EQ("text/plain", meta.at("Content-Type"));
         EXPECT_EQ(0u, meta.count("Content-Disposition"));  // not object metadata
       }},
      {"getObject with a range",
       [&] {
         auto request = model(std::make_shared<BLBGetObjectRequest>());
         request->bucketName = "tbl";
         request->objectKey = "dir/a b.txt";
         // BLBRange(1, 3) is sent as "bytes=1-3", inclusive at both ends. In "hello" that covers
         // bytes 1 to 3, "ell", answered with 206.
         request->range = BLBRange(1, 3);
         return common(client_->getObject(*request));
       },
       "GET",
       bucket,
       fixed("/dir/a%20b.txt"),
       {{"Range", "bytes=1-3"}},
       [](const BLBResult& r) {
         EXPECT_EQ(206, r.httpResponseCode);
         ASSERT_NE(nullptr, as<BLBGetObjectResult>(r).downloadedData);
         EXPECT_EQ("ell", *as<BLBGetObjectResult>(r).downloadedData);
       }},
      {"putObjectACL without an ACL",
       [&] {
         auto request = model(std::make_shared<BLBPutObjectACLRequest>());
         request->bucketName = "tbl";
         request->objectKey = "dir/a b.txt";
         // With no acl set, the header is still sent, with the value "default".
         return common(client_->putObjectACL(*request));
       },
       "PUT",
       bucket,
       fixed("/dir/a%20b.txt?acl"),
       {{"x-blb-object-acl", "default"}},
       [](const BLBResult& r) { EXPECT_EQ(200, r.httpResponseCode); }},
      {"getObjectACL",
       [&] {
         auto request = model(std::make_shared<BLBGetObjectACLRequest>());
         request->bucketName = "tbl";
         // This request names its key through objectName, not objectKey.
         request->objectName = "dir/a b.txt";
         return common(client_->getObjectACL(*request));
       },
       "GET",
       bucket,
       fixed("/dir/a%20b.txt?acl"),
       {},
       [](const BLBResult& r) { EXPECT_EQ("default", as<BLBGetObjectACLResult>(r).grant); }},
      {"appendObject",
       [&] {
         auto request = model(std::make_shared<BLBAppendObjectRequest>());
         request->bucketName = "tbl";
         request->objectKey = "log";
         request->uploadingData = shared("abc");
         request->contentType = "text/x-log";
         // The delegate is read right after the call, before the task finishes. It already holds
         // the CRC of "abc", and lastCRC is empty for an append at position 0.
         auto task = client_->appendObject(*request);
         EXPECT_EQ(std::to_string(blb_crc64("abc")), request->requestDelegate->contentCRC);
         EXPECT_FALSE(request->requestDelegate->lastCRC.has_value());
         return common(task);
       },
       "POST",
       bucket,
       fixed("/log?append&position=0"),
       {{"Content-Type", "text/x-log"}},
       [&](const BLBResult& r) {
         // The next position is 3, the length of "abc". The service's CRC is kept so that the next
         // append can combine onto it.
         EXPECT_EQ(3, as<BLBAppendObjectResult>(r).xBlbNextAppendPosition);
         logCrc = r.remoteCRC64ecma;
       }},
      {"appendObject after a known CRC",
       [&] {
         auto request = model(std::make_shared<BLBAppendObjectRequest>());
         request->bucketName = "tbl";
         request->objectKey = "log";
         request->appendPosition = 3;
         request->uploadingData = shared("def");
         // The earlier CRC is handed in with the data, so the local CRC can cover the whole object
         // and not only "def".
         return common(client_->appendObject_withCrc64ecma(*request, logCrc));
       },
       "POST",
       bucket,
       fixed("/log?append&position=3"),
       {},
       [](const BLBResult& r) {
         EXPECT_EQ(6, as<BLBAppendObjectResult>(r).xBlbNextAppendPosition);
         EXPECT_EQ(std::to_string(blb_crc64("abcdef")), r.localCRC64ecma);  // combined over the whole object
         EXPECT_EQ(r.localCRC64ecma, r.remoteCRC64ecma);
       }},
      {"copyObject",
       [&] {
         auto request = model(std::make_shared<BLBCopyObjectRequest>());
         request->bucketName = "tbl";
         request->objectKey = "copy";
         // The copy source is sent as given in x-blb-copy-source. The key "copy" has no extension,
         // and the expected Content-Type is application/octet-stream.
         request->sourceCopyFrom = "/tbl/log";
         return common(client_->copyObject(*request));
       },
       "PUT",
       bucket,
       fixed("/copy"),
       {{"x-blb-copy-source", "/tbl/log"}, {"Content-Type", "application/octet-stream"}},
       [&](const BLBResult& r) {
         // The copy keeps the source's eTag. lastModifed is the result's field name as spelled.
         EXPECT_EQ(service_->object("tbl", "log")->eTag, as<BLBCopyObjectResult>(r).eTag);
         EXPECT_TRUE(as<BLBCopyObjectResult>(r).lastModifed.has_value());
       }},
      {"getBucket",
       [&] {
         auto request = model(std::make_shared<BLBGetBucketRequest>());
         request->bucketName = "tbl";
         // With "/" as delimiter, "dir/a b.txt" folds into the prefix "dir/", leaving "copy" and
         // "log" as contents in that order.
         request->delimiter = "/";
         return common(client_->getBucket(*request));
       },
       "GET",
       bucket,
       fixed("/?delimiter=/"),
       {},
       [](const BLBResult& r) {
         const auto& result = as<BLBGetBucketResult>(r);
         EXPECT_EQ("tbl", result.bucketName);
         EXPECT_EQ("/", result.delimiter);
         ASSERT_EQ(2u, result.contents.size());
         EXPECT_EQ("copy", result.contents[0]["Key"].asString());
         EXPECT_EQ("log", result.contents[1]["Key"].asString());
         ASSERT_EQ(1u, result.commentPrefixes.size());
         EXPECT_EQ("dir/", result.commentPrefixes[0].asString());
       }},
      {"deleteObject",
       [&] {
         auto request = model(std::make_shared<BLBDeleteObjectRequest>());
         request->bucketName = "tbl";
         request->objectKey = "copy";
         return common(client_->deleteObject(*request));
       },
       "DELETE",
       bucket,
       fixed("/copy"),
       {},
       [&](const BLBResult& r) {
         EXPECT_EQ(204, r.httpResponseCode);
         // The object is checked as gone from the service itself, not only through the 204.
         EXPECT_FALSE(service_->object("tbl", "copy").has_value());
       }},
      {"deleteMultipleObjects",
       [&] {
         auto request = model(std::make_shared<BLBDeleteMultipleObjectsRequest>());
         request->bucketName = "tbl";
         // Quiet is false, so both keys are reported, including one that never existed. The url
         // encoding type returns "never there" as "never%20there".
         request->keys = {"log", "never there"};
         request->quiet = false;
         request->encodingType = "url";
         return common(client_->deleteMultipleObjects(*request));
       },
       "POST",
       bucket,
       fixed("/?delete&encoding-type=url"),
       {{"Content-MD5",
         base64Md5("<Delete>\n<Quiet>false</Quiet>\n<Object>\n<Key>log</Key>\n</Object>\n<Object>\n<Key>never "
                   "there</Key>\n</Object>\n</Delete>\n")}},
       [&](const BLBResult& r) {
         const auto& result = as<BLBDeleteMultipleObjectsResult>(r);
         EXPECT_EQ("url", result.encodingType);
         ASSERT_EQ(2u, result.deletedObjects.size());
         EXPECT_EQ("never%20there", result.deletedObjects[1]["Key"].asString());
         EXPECT_FALSE(service_->object("tbl", "log").has_value());
       }},
      {"multipartUploadInit",
       [&] {
         auto request = model(std::make_shared<BLBInitMultipartUploadRequest>());
         request->bucketName = "tbl";
         request->objectKey = "mp.json";
         // sequential appears as a bare query key, sorted before uploads. Content-Type
         // application/json comes from the ".json" key, and Expires is passed through.
         request->sequential = true;
         request->expires = "Thu, 01 Jan 2099 00:00:00 GMT";
         return common(client_->multipartUploadInit(*request));
       },
       "POST",
       bucket,
       fixed("/mp.json?sequential&uploads"),
       {{"Content-Type", "application/json"}, {"Expires", "Thu, 01 Jan 2099 00:00:00 GMT"}},
       [&](const BLBResult& r) {
         // The upload id is stored for the later steps. The service then holds exactly this one
         // upload for the bucket.
         uploadId = as<BLBInitMultipartUploadResult>(r).uploadId.value_or("");
         EXPECT_EQ(std::vector<std::string>{uploadId}, service_->uploadIds("tbl"));
       }},
      {"uploadPart from memory",
       [&] {
         auto request = model(std::make_shared<BLBUploadPartRequest>());
         request->bucketName = "tbl";
         request->objectkey = "mp.json";
         // uploadId is captured by reference, so it holds the value the init step's check set.
         request->uploadId = uploadId;
         request->partNumber = 1;
         request->uploadPartData = shared(firstPart);
         return common(client_->uploadPart(*request));
       },
       "PUT",
       bucket,
       [&] { return "/mp.json?partNumber=1&uploadId=" + uploadId; },
       {},
       [&](const BLBResult& r) {
         const std::string eTag = as<BLBUploadPartResult>(r).eTag.value_or("");
         // Part 1 is recorded with its eTag and its 102400-byte size for the completion step.
         parts.push_back(BLBPartInfo::partInfoWithPartNum_eTag_size(1, eTag, 100 * 1024));
         EXPECT_EQ(r.localCRC64ecma, r.remoteCRC64ecma);
       }},
      {"uploadPart from a file",
       [&] {
         auto request = model(std::make_shared<BLBUploadPartRequest>());
         request->bucketName = "tbl";
         request->objectkey = "mp.json";
         request->uploadId = uploadId;
         request->partNumber = 2;
         request->uploadPartFileURL = "file://" + partFile;
         return common(client_->uploadPart(*request));
       },
       "PUT",
       bucket,
       [&] { return "/mp.json?partNumber=2&uploadId=" + uploadId; },
       {{"Content-Length", "11"}},
       [&](const BLBResult& r) {
         parts.push_back(
             BLBPartInfo::partInfoWithPartNum_eTag_size(2, as<BLBUploadPartResult>(r).eTag.value_or(""), 11));
         EXPECT_EQ(std::to_string(blb_crc64("second part")), r.localCRC64ecma);  // read from the file
       }},
      {"listParts",
       [&] {
         auto request = model(std::make_shared<BLBListPartsRequest>());
         request->bucketName = "tbl";
         request->objectKey = "mp.json";
         request->uploadId = uploadId;
         return common(client_->listParts(*request));
       },
       "GET",
       bucket,
       [&] { return "/mp.json?part-number-marker=0&uploadId=" + uploadId; },
       {},
       [&](const BLBResult& r) {
         const auto& result = as<BLBListPartsResult>(r);
         EXPECT_FALSE(result.isTruncated);
         ASSERT_EQ(2u, result.parts.size());
         EXPECT_EQ(parts[1].eTag, result.parts[1]["ETag"].asString());
         // The next marker is 2, the number of the last part listed.
         EXPECT_EQ(2, result.nextPartNumberMarker);
       }},
      {"listMultipartUploads",
       [&] {
         auto request = model(std::make_shared<BLBListMultipartUploadsRequest>());
         request->bucketName = "tbl";
         request->maxUploads = 5;
         return common(client_->listMultipartUploads(*request));
       },
       "GET",
       bucket,
       fixed("/?max-uploads=5&uploads"),
       {},
       [&](const BLBResult& r) {
         const auto& result = as<BLBListMultipartUploadsResult>(r);
         EXPECT_EQ("tbl", result.bucketName);
         EXPECT_EQ(5, result.maxUploads);
         ASSERT_EQ(1u, result.uploads.size());
         EXPECT_EQ(uploadId, result.uploads[0]["UploadId"].asString());
       }},
      {"completeMultipartUpload",
       [&] {
         auto request = model(std::make_shared<BLBCompleteMultipartUploadRequest>());
         request->bucketName = "tbl";
         request->objectKey = "mp.json";
         request->uploadId = uploadId;
         // Sends the two parts recorded by the upload steps; completeMetaHeader goes out as the
         // x-blb-meta-origin header.
         request->partInfos = parts;
         request->completeMetaHeader = {{"x-blb-meta-origin", "parts"}};
         return common(client_->completeMultipartUpload(*request));
       },
       "POST",
       bucket,
       [&] { return "/mp.json?uploadId=" + uploadId; },
       {{"x-blb-meta-origin", "parts"}},
       [&](const BLBResult& r) {
         const auto& result = as<BLBCompleteMultipartUploadResult>(r);
         // The quoted ETag is expected to end in -2.
         EXPECT_TRUE(result.eTag.value_or("").ends_with("-2\""));
         EXPECT_TRUE(result.location.value_or("").ends_with("/tbl/mp.json"));
         // The stored object is the parts joined in part-number order: 102400 'p' bytes, then
         // "second part".
         EXPECT_EQ(firstPart + "second part", service_->object("tbl", "mp.json")->data);
       }},
      {"abortMultipartUpload",
       [&] {
         // A second upload is started and waited for inside run, so abortedId is set before the
         // target lambda reads it. If init fails, the id stays "" and the later checks fail.
         auto init = model(std::make_shared<BLBInitMultipartUploadRequest>());
         init->bucketName = "tbl";
         init->objectKey = "gone";
         auto started = client_->multipartUploadInit(*init);
         started.waitUntilFinished();
         abortedId = started.isSucceeded() ? started.result()->uploadId.value_or("") : "";
         auto request = model(std::make_shared<BLBAbortMultipartUploadRequest>());
         request->bucketName = "tbl";
         request->objectKey = "gone";
         request->uploadId = abortedId;
         return common(client_->abortMultipartUpload(*request));
       },
       "DELETE",
       bucket,
       [&] { return "/gone?uploadId=" + abortedId; },
       {},
       [&](const BLBResult& r) {
         EXPECT_EQ(204, r.httpResponseCode);
         // No uploads remain: mp.json was completed and gone was aborted.
         EXPECT_TRUE(service_->uploadIds("tbl").empty());
       }},
      {"deleteBucket",
       [&] {
         // The bucket is made directly in the service, so the client's DELETE is the only request
         // this step adds.
         EXPECT_TRUE(service_->createBucket("empty").ok());
         auto request = model(std::make_shared<BLBDeleteBucketRequest>());
         request->bucketName = "empty";
         return common(client_->deleteBucket(*request));
       },
       "DELETE",
       "empty." + service,
       fixed("/"),
       {},
       [](const BLBResult& r) { EXPECT_EQ(204, r.httpResponseCode); }},
  };

  for (const OperationStep& step : steps) {
    SCOPED_TRACE(step.name);
    // The count taken before the run shows whether the step sent anything at all.
    const size_t before = service_->requestCount();
    AsyncTask<std::shared_ptr<BLBResult>> task = step.run();
    ASSERT_TRUE(finishes(task));
    ASSERT_TRUE(task.isSucceeded()) << errorOf(task).description();
    // Only the last request is compared. The abort step sends its init first, so the DELETE is the
    // last one.
    const LocalStorageRequest sent = service_->requests().back();
    ASSERT_GT(service_->requestCount(), before);
    EXPECT_EQ(step.method, sent.method);
    // The recorded Host carries the service's port, which the table's hosts leave out.
    EXPECT_EQ(step.host + ":" + std::to_string(service_->port()), sent.header("Host"));
    EXPECT_EQ(step.target(), sent.target);
    for (const auto& [name, value] : step.headers) {
      EXPECT_EQ(value, sent.header(name)) << name;
      // A value of "" demands absence. The header must be missing, not merely empty.
      EXPECT_EQ(!value.empty(), sent.hasHeader(name)) << name;
    }
    // Every request must be signed with the fixture's access key id, so each operation is checked
    // as authenticated.
    EXPECT_TRUE(sent.header("Authorization").starts_with("BLB LocalAccessKeyId:"));
    EXPECT_TRUE(sent.header("User-Agent").starts_with("corvan-sdk-ios/"));
    ASSERT_NE(nullptr, task.result());
    step.check(*task.result());
  }
}

// A missing scheme gets https, while any given scheme, even ftp, is kept. Surrounding spaces and a
// trailing newline are trimmed, the port staying in place.
TEST_F(BLBClientTest, EndpointWithoutASchemeIsReachedOverHttps) {
  struct Case {
    const char* given;
    const char* used;
  };
  const Case cases[] = {{"storage.example.com", "https://storage.example.com"},
                        {"http://storage.example.com", "http://storage.example.com"},
                        {"ftp://storage.example.com", "ftp://storage.example.com"},
                        {"storage.example.com:8080\n", "https://storage.example.com:8080"},
                        {" https://storage.example.com ", "https://storage.example.com"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Only the endpoint is checked, so these hosts are never contacted.
    EXPECT_EQ(c.used, BLBClient(c.given, provider()).endpoint());
  }
}

// Content types are guessed from names when none is set. A file's own name wins over the key, and
// the upper-case ".JPG" still gives image/jpeg.
TEST_F(BLBClientTest, UploadsWithoutATypeTakeOneFromTheirNames) {
  ScopedTempDir folder;
  std::ofstream(folder.file("photo.JPG")) << "jpeg bytes";
  struct Case {
    const char* what;
    std::function<AsyncTask<std::shared_ptr<BLBResult>>()> run;
    const char* type;  // "": none sent
  };
  BLBPutObjectRequest fromFile;
  fromFile.bucketName = "bkt";
  fromFile.objectKey = "upload.txt";
  fromFile.uploadingFileURL = folder.file("photo.JPG");
  BLBPutObjectRequest fromMemory;
  fromMemory.bucketName = "bkt";
  fromMemory.objectKey = "noextension";
  fromMemory.uploadingData = shared("bytes");
  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "upload.txt";
  const Case cases[] = {
      {"file named .JPG, key .txt", [&] { return common(client_->putObject(fromFile)); }, "image/jpeg"},
      {"memory, key without extension", [&] { return common(client_->putObject(fromMemory)); },
       "application/octet-stream"},
      {"a GET", [&] { return common(client_->getObject(get)); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto task = c.run();
    ASSERT_TRUE(finishes(task));
    EXPECT_TRUE(task.isSucceeded()) << errorOf(task).description();
    EXPECT_EQ(c.type, service_->requests().back().header("Content-Type"));
  }
  // The guessed type is stored with the object, not only sent.
  EXPECT_EQ("image/jpeg", service_->object("bkt", "upload.txt")->contentType);
}

TEST_F(BLBClientTest, UnsignedRequestCarriesOnlyTheUserAgentAndMeetsTheAcl) {
  ASSERT_TRUE(put("k", "data"));
  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "k";
  get.isAuthenticationRequired = false;
  // Without a signature the private object is refused with 403 AccessDenied, and the status comes
  // back negated as -403.
  const Error refused = errorOf(client_->getObject(get));
  EXPECT_TRUE(isBLBServerError(refused, -403)) << refused.description();
  EXPECT_EQ("AccessDenied", refused.userInfo["Code"].asString());
  const LocalStorageRequest sent = service_->requests().back();
  // An unsigned request drops Authorization but keeps the User-Agent.
  EXPECT_FALSE(sent.hasHeader("Authorization"));
  EXPECT_TRUE(sent.hasHeader("User-Agent"));

  BLBPutObjectACLRequest publicRead;
  publicRead.bucketName = "bkt";
  publicRead.objectKey = "k";
  // After the object is made public-read, the same unsigned GET succeeds and returns the data.
  publicRead.acl = "public-read";
  auto changed = client_->putObjectACL(publicRead);
  ASSERT_TRUE(finishes(changed));
  ASSERT_TRUE(changed.isSucceeded()) << errorOf(changed).description();
  BLBGetObjectRequest again;
  again.bucketName = "bkt";
  again.objectKey = "k";
  again.isAuthenticationRequired = false;
  auto fetched = client_->getObject(again);
  ASSERT_TRUE(finishes(fetched));
  ASSERT_TRUE(fetched.isSucceeded()) << errorOf(fetched).description();
  EXPECT_EQ("data", *fetched.result()->downloadedData);
}

TEST_F(BLBClientTest, WrongSecretIsRefusedByTheSignatureCheck) {
  client_->setCredentialProvider(
      std::make_shared<BLBPlainTextAKSKPairCredentialProvider>(kAccessKeyId, "not the secret"));
  BLBGetBucketRequest list;
  list.bucketName = "bkt";
  const Error error = errorOf(client_->getBucket(list));
  // A wrong secret yields SignatureDoesNotMatch, which shows that the service recomputes the
  // signature.
  EXPECT_TRUE(isBLBServerError(error, -403)) << error.description();
  EXPECT_EQ("SignatureDoesNotMatch", error.userInfo["Code"].asString());
  // Exactly one request reached the service, so this refusal is not retried.
  EXPECT_EQ(1u, service_->requestCount());
}

TEST_F(BLBClientTest, KeysWithDotSegmentsReachTheServiceAsSigned) {
  for (const char* key : {"a/../b", "./c", "d/."}) {
    SCOPED_TRACE(key);
    // put succeeds only if the signed path matches the one the service sees, and the stored key
    // must equal the given one, with no dot segments removed.
    EXPECT_TRUE(put(key, key));
    EXPECT_EQ(key, service_->object("bkt", key).value_or(LocalStorageObject{}).data);
  }
}

TEST_F(BLBClientTest, DeleteMultipleObjectsRefusesAnEmptyBucketOrKeyListWithoutSending) {
  struct Case {
    std::optional<std::string> bucket;
    std::vector<std::string> keys;
    const char* message;
  };
  // Both a missing bucket and a whitespace-only one are refused with the same message. An empty
  // key list gets its own message.
  const Case cases[] = {{std::nullopt, {"k"}, "bucket name should not be empty"},
                        {" \n", {"k"}, "bucket name should not be empty"},
                        {"bkt", {}, "keys should not be empty"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BLBDeleteMultipleObjectsRequest request;
    request.bucketName = c.bucket;
    request.keys = c.keys;
    const Error error = errorOf(client_->deleteMultipleObjects(request));
    EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kInvalidArgument)) << error.description();
    EXPECT_EQ(c.message, messageOf(error));
  }
  // None of the refused cases sent a request.
  EXPECT_EQ(0u, service_->requestCount());

  BLBDeleteMultipleObjectsRequest otherEncoding;
  otherEncoding.bucketName = "bkt";
  otherEncoding.keys = {"k"};
  // An encoding type other than "url" is left out of the query, giving a target of "/?delete"
  // alone.
  otherEncoding.encodingType = "base64";
  ASSERT_TRUE(finishes(client_->deleteMultipleObjects(otherEncoding)));
  EXPECT_EQ("/?delete", service_->requests().back().target);
}

TEST_F(BLBClientTest, DoesObjectExistTellsMissingFromRefused) {
  ASSERT_TRUE(put("there", "data"));
  // The sentinel shows whether the call wrote the error at all.
  const Error untouched{"sentinel", 1, Json::Value()};
  std::optional<Error> error = untouched;
  EXPECT_TRUE(client_->doesObjectExistInBucket_objectKey_error("bkt", "there", &error));
  EXPECT_EQ(untouched, error);
  EXPECT_FALSE(client_->doesObjectExistInBucket_objectKey_error("bkt", "missing", &error));
  // An object that is found and one that is missing both leave the error untouched, so a miss is a
  // plain false.
  EXPECT_EQ(untouched, error);

  LocalStorageFault refused;
  refused.kind = LocalStorageFault::Kind::kAnswer;
  refused.status = 403;
  refused.code = "AccessDenied";
  // The fault makes the service answer 403 AccessDenied, which is neither found nor missing. The
  // call then returns false and fills the error.
  service_->addFault(refused);
  EXPECT_FALSE(client_->doesObjectExistInBucket_objectKey_error("bkt", "there", &error));
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(isBLBServerError(*error, -403)) << error->description();
  // A null error pointer is accepted, and the result is still false.
  EXPECT_FALSE(client_->doesObjectExistInBucket_objectKey_error("bkt", "there", nullptr));
}

TEST_F(BLBClientTest, CancelErrorIsOneObjectForTheProcess) {
  const Error& first = BLBClient::cancelError();
  // Both calls return the same address, one object for the process.
  EXPECT_EQ(&first, &BLBClient::cancelError());
  EXPECT_TRUE(isBLBClientError(first, BLBClientErrorCode::kCancelled));
  EXPECT_EQ("This task has been cancelled!", messageOf(first));
}

TEST_F(BLBClientTest, WithoutAConfigurationNothingIsExcludedAndHttpdnsIsOff) {
  // A null configuration is accepted. The HEAD's delegate then has httpdns off and its host
  // outside the CNAME exclusion list.
  BLBClient bare(service_->endpoint(), provider(), nullptr);
  BLBHeadObjectRequest head;
  head.bucketName = "bkt";
  head.objectKey = "missing";
  ASSERT_TRUE(finishes(bare.headObject(head)));
  EXPECT_FALSE(head.requestDelegate->isHttpdnsEnable);
  EXPECT_FALSE(head.requestDelegate->allNeededMessage->isHostInCnameExcludeList);
}

// A service reached by its address: only the CNAME exclusion puts the bucket into the Host header.
class BLBClientCnameTest : public BLBClientTest {
 protected:
  LocalStorageServiceOptions serviceOptions() const override {
    LocalStorageServiceOptions options = BLBClientTest::serviceOptions();
    options.serviceHost = "127.0.0.1";
    return options;
  }
};

TEST_F(BLBClientCnameTest, ExcludedEndpointNamesTheBucketInTheHostHeader) {
  const std::string address = "127.0.0.1:" + std::to_string(service_->port());
  ASSERT_EQ("http://" + address, service_->endpoint());
  BLBHeadObjectRequest plain;
  plain.bucketName = "bkt";
  plain.objectKey = "k";
  // Signed for "/bkt/k", the request reaches the service as one for "/k": it names no bucket the service can see.
  const Error withoutBucket = errorOf(client_->headObject(plain));
  EXPECT_TRUE(isBLBServerError(withoutBucket, -403)) << withoutBucket.description();
  // Without exclusion the Host is the bare address, so the service sees no bucket and refuses the
  // request with 403.
  EXPECT_EQ(address, service_->requests().back().header("Host"));

  // The entry is written with an upper-case scheme and still matches the endpoint; after this, the
  // Host becomes "bkt." plus the address.
  configuration_->setCnameExcludeList(std::vector<std::string>{"HTTP://" + address});
  ASSERT_TRUE(put("k", "data"));
  EXPECT_EQ("bkt." + address, service_->requests().back().header("Host"));
  // With the bucket in the Host, the target holds only the key.
  EXPECT_EQ("/k", service_->requests().back().target);
  EXPECT_TRUE(service_->object("bkt", "k").has_value());
}

}  // namespace
}  // namespace doridoraz
