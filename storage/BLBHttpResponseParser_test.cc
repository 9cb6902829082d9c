/*
 * Exercises BLBHttpResponseParser through its public calls in the order a transfer makes them:
 * consumeHttpResponse with a 200 answer, the body fed in chunks through consumeHttpResponseBody,
 * then constructResultObject, and commitDownload for a download to a file. The helpers okResponse,
 * feed and parse build that sequence, so most tests only compare a result's fields with the
 * headers and XML they gave. Download tests work inside a ScopedTempDir and list the folder's
 * entries to show that the temporary file replaces the target only on commit, and is gone after
 * reset or the parser's destruction. Size tests feed zero-filled mebibytes up to each in-memory
 * maximum, then one byte past it.
 */
#include "storage/BLBHttpResponseParser.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "storage/BLBError.h"
#include "storage/BLBModel.h"
#include "storage/crc64ecma.h"
#include "testing/json_literal.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage/blb_log_recorder.h"

namespace doridoraz {
namespace {

using Types = BLBOperationTypes;

// A successful answer as the parser receives it: status 200 and the given headers, with no body,
// since the body is fed separately in chunks.
HttpResponse okResponse(HttpHeaders headers = {}) {
  HttpResponse response;
  response.statusCode = 200;
  response.headers = std::move(headers);
  return response;
}

// Feeds body to the parser in chunks of chunkSize bytes; false when a chunk was refused.
bool feed(BLBHttpResponseParser& parser, const std::string& body, size_t chunkSize = 7) {
  // Chunks are substrings of one view over body, so the last one is shorter when the size is not a
  // multiple: 10 bytes in chunks of 7 go in as 7 and then 3. An empty body feeds no chunk at all,
  // which is how header-only answers are tested.
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    // Stops at the first refused chunk and feeds nothing after it, as a transfer ends on its first
    // error.
    if (!parser.consumeHttpResponseBody(std::string_view(body).substr(at, chunkSize)).isSucceeded()) {
      return false;
    }
  }
  return true;
}

// The result of a successful answer with these headers and this body (no chunk for an empty body).
template <typename R>
std::shared_ptr<R> parse(BLBOperationType type, const std::string& body, HttpHeaders headers = {}) {
  // A fresh parser for each call, so no collected body or held response from an earlier parse
  // reaches this one.
  BLBHttpResponseParser parser(type);
  parser.consumeHttpResponse(okResponse(std::move(headers)));
  EXPECT_TRUE(feed(parser, body));
  // The task is checked as succeeded before result() is read, because a failed task has no result
  // to read.
  AsyncTask<std::shared_ptr<BLBResult>> task = parser.constructResultObject();
  EXPECT_TRUE(task.isSucceeded());
  // dynamic_pointer_cast gives nullptr when the parser built a result class other than R. A wrong
  // mapping from operation type to class then fails the next expectation instead of crashing the
  // test.
  auto result = task.isSucceeded() ? std::dynamic_pointer_cast<R>(task.result()) : nullptr;
  EXPECT_NE(nullptr, result);
  return result;
}

void writeFile(const std::string& path, const std::string& contents) {
  // Binary mode writes contents byte for byte; the temporary stream is closed at the end of the
  // statement, before any parser looks at the file.
  std::ofstream(path, std::ios::binary) << contents;
}

TEST(BLBHttpResponseParserTest, CommonFieldsComeFromTheHeadersWhateverTheirCase) {
  // The names are sent in mixed case to show that the request id and the remote CRC are found
  // whatever the case. Server is an ordinary header, but it is still copied into the result.
  auto result = parse<BLBDeleteObjectResult>(
      Types::kDeleteObject, "", {{"X-Blb-Request-Id", "RID"}, {"X-BLB-HASH-CRC64ECMA", "12345"}, {"Server", "blb"}});
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(200, result->httpResponseCode);
  EXPECT_EQ("RID", result->requestId);
  EXPECT_EQ("12345", result->remoteCRC64ecma);
  // All three headers are copied, and the copy answers a lower-case lookup of a name that was sent
  // as Server.
  EXPECT_EQ(3u, result->httpResponseHeaderFields.size());
  EXPECT_EQ("blb", result->httpResponseHeaderFields["server"]);
  // setCrc64Verifiable was never called, so no local CRC is computed, even though the answer
  // carries the service's.
  EXPECT_FALSE(result->localCRC64ecma.has_value());
}

TEST(BLBHttpResponseParserTest, ServiceListing) {
  // The listing is mapped element by element: text fields stay strings, MaxKeys becomes an integer
  // and IsTruncated a bool.
  auto result = parse<BLBGetServiceResult>(Types::kGetService, R"(<?xml version="1.0" encoding="UTF-8"?>
<ListAllMyBucketsResult>
  <Owner><ID>512</ID><DisplayName>owner-name</DisplayName></Owner>
  <Prefix>my</Prefix><Marker>m</Marker><MaxKeys>2</MaxKeys><IsTruncated>true</IsTruncated>
  <NextMarker>my-b</NextMarker>
  <Buckets>
    <Bucket><Name>my-a</Name><Location>region-1</Location></Bucket>
    <Bucket><Name>my-b</Name><Location>region-2</Location></Bucket>
  </Buckets>
</ListAllMyBucketsResult>)");
  ASSERT_NE(nullptr, result);
  EXPECT_EQ("512", result->ownerId);
  EXPECT_EQ("owner-name", result->ownerDispName);
  EXPECT_EQ("my", result->prefix);
  EXPECT_EQ("m", result->marker);
  EXPECT_EQ(2, result->maxKeys);
  EXPECT_TRUE(result->isTruncated);
  EXPECT_FALSE(result->nextMarker.has_value());  // the service's answer carries it, the listing does not read it
  // Each Bucket element becomes one JSON object of its child elements, in document order, inside
  // the buckets array.
  EXPECT_EQ(parseJsonLiteral(R"([{"Name": "my-a", "Location": "region-1"}, {"Name": "my-b", "Location": "region-2"}])"),
            result->buckets);
}

TEST(BLBHttpResponseParserTest, ServiceListingWithOneBucketOrNone) {
  auto one = parse<BLBGetServiceResult>(
      Types::kGetService,
      "<R><IsTruncated>false</IsTruncated><Buckets><Bucket><Name>only</Name></Bucket></Buckets></R>");
  ASSERT_NE(nullptr, one);
  // A single Bucket still gives an array of one element, not a bare object.
  EXPECT_EQ(parseJsonLiteral(R"([{"Name": "only"}])"), one->buckets);
  EXPECT_FALSE(one->isTruncated);

  auto none = parse<BLBGetServiceResult>(Types::kGetService, "<R><Buckets/><Owner><ID>1</ID></Owner></R>");
  ASSERT_NE(nullptr, none);
  // An empty Buckets element leaves buckets null rather than an empty array. Absent text fields
  // stay unset, and MaxKeys falls back to 0.
  EXPECT_TRUE(none->buckets.isNull());
  EXPECT_FALSE(none->ownerDispName.has_value());
  EXPECT_EQ(0, none->maxKeys);
}

TEST(BLBHttpResponseParserTest, BucketListing) {
  auto result = parse<BLBGetBucketResult>(Types::kGetBucket, R"(<ListBucketResult>
  <Name>b</Name><Prefix>p/</Prefix><Marker>p/a</Marker><MaxKeys>100</MaxKeys><Delimiter>/</Delimiter>
  <NextMarker>p/z</NextMarker><IsTruncated>true</IsTruncated>
  <Contents><Key>p/a</Key><ETag>"e1"</ETag><Size>10</Size></Contents>
  <CommonPrefixes><Prefix>p/x/</Prefix></CommonPrefixes>
  <CommonPrefixes><Prefix>p/y/</Prefix></CommonPrefixes>
</ListBucketResult>)");
  ASSERT_NE(nullptr, result);
  EXPECT_EQ("b", result->bucketName);
  EXPECT_EQ("p/", result->prefix);
  EXPECT_EQ("p/a", result->marker);
  EXPECT_EQ(100, result->maxKeys);
  EXPECT_EQ("/", result->delimiter);
  EXPECT_EQ("p/z", result->nextMarker);
  EXPECT_TRUE(result->isTruncated);
  // Values inside a Contents entry stay strings, as Size shows with "10", while top-level counts
  // such as MaxKeys are converted to integers.
  EXPECT_EQ(parseJsonLiteral(R"([{"Key": "p/a", "ETag": "\"e1\"", "Size": "10"}])"), result->contents);
  // Each CommonPrefixes element adds only the text of its Prefix, so the array holds plain strings
  // rather than objects.
  EXPECT_EQ(parseJsonLiteral(R"(["p/x/", "p/y/"])"), result->commentPrefixes);
}

TEST(BLBHttpResponseParserTest, BucketListingWithOnePrefixOrNone) {
  auto one =
      parse<BLBGetBucketResult>(Types::kGetBucket, "<R><CommonPrefixes><Prefix>only/</Prefix></CommonPrefixes></R>");
  ASSERT_NE(nullptr, one);
  // One prefix still gives an array of one. No Contents element leaves contents null.
  EXPECT_EQ(parseJsonLiteral(R"(["only/"])"), one->commentPrefixes);
  EXPECT_TRUE(one->contents.isNull());

  auto none = parse<BLBGetBucketResult>(Types::kGetBucket, "<R><Name>b</Name></R>");
  ASSERT_NE(nullptr, none);
  EXPECT_TRUE(none->commentPrefixes.isNull());  // absent, not empty
  // A missing IsTruncated element reads as false.
  EXPECT_FALSE(none->isTruncated);
}

TEST(BLBHttpResponseParserTest, UploadListing) {
  // The current and next markers for keys and for upload ids each come from their own element.
  // Upload entries become objects, as entries do in the other listings.
  auto result = parse<BLBListMultipartUploadsResult>(Types::kListMultipartUploads, R"(<ListMultipartUploadsResult>
  <Bucket>b</Bucket><KeyMarker>k0</KeyMarker><UploadIdMarker>u0</UploadIdMarker>
  <NextKeyMarker>k1</NextKeyMarker><NextUploadIdMarker>u1</NextUploadIdMarker>
  <Delimiter>/</Delimiter><Prefix>k</Prefix><MaxUploads>1000</MaxUploads><IsTruncated>false</IsTruncated>
  <Upload><Key>k1</Key><UploadId>u1</UploadId></Upload>
  <CommonPrefixes><Prefix>k/</Prefix></CommonPrefixes>
</ListMultipartUploadsResult>)");
  ASSERT_NE(nullptr, result);
  EXPECT_EQ("b", result->bucketName);
  EXPECT_EQ("k0", result->keyMarker);
  EXPECT_EQ("u0", result->uploadIdMarker);
  EXPECT_EQ("k1", result->nextKeyMarker);
  EXPECT_EQ("u1", result->nextUploadIdMarker);
  EXPECT_EQ("/", result->delimiter);
  EXPECT_EQ("k", result->prefix);
  EXPECT_EQ(1000, result->maxUploads);
  EXPECT_FALSE(result->isTruncated);
  EXPECT_EQ(parseJsonLiteral(R"([{"Key": "k1", "UploadId": "u1"}])"), result->uploads);
  EXPECT_EQ(parseJsonLiteral(R"(["k/"])"), result->commonPrefixes);
}

TEST(BLBHttpResponseParserTest, PartListingWithOnePart) {
  auto result = parse<BLBListPartsResult>(Types::kListParts, R"(<ListPartsResult>
  <NextPartNumberMarker>1</NextPartNumberMarker><MaxParts>1000</MaxParts><IsTruncated>false</IsTruncated>
  <Part><PartNumber>1</PartNumber><ETag>"p1"</ETag><Size>102400</Size></Part>
</ListPartsResult>)");
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(1, result->nextPartNumberMarker);
  EXPECT_EQ(1000, result->maxParts);
  EXPECT_FALSE(result->isTruncated);
  // Every field of a Part stays a string, PartNumber included, while NextPartNumberMarker and
  // MaxParts become integers.
  EXPECT_EQ(parseJsonLiteral(R"([{"PartNumber": "1", "ETag": "\"p1\"", "Size": "102400"}])"), result->parts);
}

TEST(BLBHttpResponseParserTest, MultipleDeleteWithOneDeletedKey) {
  auto result = parse<BLBDeleteMultipleObjectsResult>(
      Types::kDeleteMultipleObjects,
      "<DeleteResult><EncodingType>url</EncodingType><Deleted><Key>a%20b</Key></Deleted></DeleteResult>");
  ASSERT_NE(nullptr, result);
  EXPECT_EQ("url", result->encodingType);
  // The deleted key is kept as the service sent it, still URL-encoded, next to the encoding type
  // that tells how to read it.
  EXPECT_EQ(parseJsonLiteral(R"([{"Key": "a%20b"}])"), result->deletedObjects);

  auto quiet = parse<BLBDeleteMultipleObjectsResult>(Types::kDeleteMultipleObjects, "<DeleteResult/>");
  ASSERT_NE(nullptr, quiet);
  // An answer with no Deleted element leaves deletedObjects null and encodingType unset.
  EXPECT_TRUE(quiet->deletedObjects.isNull());
  EXPECT_FALSE(quiet->encodingType.has_value());
}

TEST(BLBHttpResponseParserTest, AccessControlAnswers) {
  const std::string body =
      "<AccessControlPolicy><Owner><ID>1</ID></Owner><AccessControlList><Grant>public-read</Grant>"
      "</AccessControlList></AccessControlPolicy>";
  // One body serves both ACL operations. The Grant text lands in aclGranted for a bucket but in
  // grant for an object.
  auto bucket = parse<BLBGetBucketACLResult>(Types::kGetBucketACL, body);
  ASSERT_NE(nullptr, bucket);
  EXPECT_EQ("public-read", bucket->aclGranted);
  auto object = parse<BLBGetObjectACLResult>(Types::kGetObjectACL, body);
  ASSERT_NE(nullptr, object);
  EXPECT_EQ("public-read", object->grant);
}

TEST(BLBHttpResponseParserTest, CopyAndMultipartStartAnswers) {
  auto copy = parse<BLBCopyObjectResult>(
      Types::kCopyObject,
      "<CopyObjectResult><LastModified>2024-01-02T03:04:05.000Z</LastModified><ETag>\"c\"</ETag></CopyObjectResult>");
  ASSERT_NE(nullptr, copy);
  // LastModified and ETag are taken as plain text, the ETag with its quotes.
  EXPECT_EQ("2024-01-02T03:04:05.000Z", copy->lastModifed);
  EXPECT_EQ("\"c\"", copy->eTag);

  auto init = parse<BLBInitMultipartUploadResult>(
      Types::kMultipartUploadInit,
      "<InitiateMultipartUploadResult><Bucket>b</Bucket><UploadId>U1</UploadId></InitiateMultipartUploadResult>");
  ASSERT_NE(nullptr, init);
  EXPECT_EQ("U1", init->uploadId);
}

TEST(BLBHttpResponseParserTest, AnswersReadFromHeaders) {
  // These operations answer in headers only. Each field comes from a header whose name is written
  // here in a different case.
  auto created = parse<BLBCreateBucketResult>(Types::kCreateBucket, "", {{"location", "/b"}});
  ASSERT_NE(nullptr, created);
  EXPECT_EQ("/b", created->location);

  auto put = parse<BLBPutObjectResult>(Types::kPutObject, "", {{"ETag", "\"e\""}});
  ASSERT_NE(nullptr, put);
  EXPECT_EQ("\"e\"", put->eTag);
  EXPECT_FALSE(put->serverReturnJsonString.has_value());
  // A body on a put object answer is kept verbatim as serverReturnJsonString, while the ETag still
  // comes from its header.
  auto putWithCallback = parse<BLBPutObjectResult>(Types::kPutObject, R"({"status":"ok"})", {{"etag", "\"e\""}});
  ASSERT_NE(nullptr, putWithCallback);
  EXPECT_EQ(R"({"status":"ok"})", putWithCallback->serverReturnJsonString);

  auto append = parse<BLBAppendObjectResult>(Types::kAppendObject, "",
                                             {{"Etag", "\"a\""}, {"X-Blb-Next-Append-Position", "1048576"}});
  ASSERT_NE(nullptr, append);
  EXPECT_EQ("\"a\"", append->eTag);
  // The next append position is read from its header as a number.
  EXPECT_EQ(1048576, append->xBlbNextAppendPosition);

  auto part = parse<BLBUploadPartResult>(Types::kUploadPart, "", {{"ETAG", "\"p\""}});
  ASSERT_NE(nullptr, part);
  EXPECT_EQ("\"p\"", part->eTag);
}

TEST(BLBHttpResponseParserTest, HeadAnswerKeepsOnlyTheObjectMetadata) {
  auto head = parse<BLBHeadObjectResult>(Types::kHeadObject, "",
                                         {{"Content-Type", "image/jpeg"},
                                          {"content-length", "10"},
                                          {"ETag", "\"h\""},
                                          {"Last-Modified", "Thu, 01 Jan 1970 00:00:00 GMT"},
                                          {"x-blb-request-id", "R"},
                                          {"x-blb-object-type", "Normal"},
                                          {"X-BLB-META-Owner", "me"},
                                          {"x-blb-meta-empty", ""},
                                          {"Date", "Thu, 01 Jan 1970 00:00:00 GMT"},
                                          {"Server", "blb"},
                                          {"x-blb-hash-crc64ecma", "1"}});
  ASSERT_NE(nullptr, head);
  // Standard object headers and every x-blb-meta header are kept under the names and case they
  // were sent with, including a meta header with an empty value. x-blb-request-id and
  // x-blb-object-type are kept as well; Date, Server and the CRC header are dropped.
  EXPECT_EQ((HttpHeaders{{"Content-Type", "image/jpeg"},
                         {"content-length", "10"},
                         {"ETag", "\"h\""},
                         {"Last-Modified", "Thu, 01 Jan 1970 00:00:00 GMT"},
                         {"x-blb-request-id", "R"},
                         {"x-blb-object-type", "Normal"},
                         {"X-BLB-META-Owner", "me"},
                         {"x-blb-meta-empty", ""}}),
            head->objectMeta);
}

TEST(BLBHttpResponseParserTest, CompletionAnswerIsXmlOnlyForThatExactType) {
  const std::string xml =
      "<CompleteMultipartUploadResult><Location>http://b/k</Location><ETag>\"m\"</ETag>"
      "</CompleteMultipartUploadResult>";
  auto asXml = parse<BLBCompleteMultipartUploadResult>(Types::kCompleteMultipartUpload, xml,
                                                       {{"Content-Type", "application/xml"}});
  ASSERT_NE(nullptr, asXml);
  EXPECT_EQ("http://b/k", asXml->location);
  EXPECT_EQ("\"m\"", asXml->eTag);
  EXPECT_FALSE(asXml->serverReturnJsonString.has_value());

  // The body is read as XML only when Content-Type is exactly application/xml. A charset parameter
  // is enough to keep the whole body as serverReturnJsonString and leave the XML fields unset.
  auto withCharset = parse<BLBCompleteMultipartUploadResult>(Types::kCompleteMultipartUpload, xml,
                                                             {{"Content-Type", "application/xml; charset=utf-8"}});
  ASSERT_NE(nullptr, withCharset);
  EXPECT_FALSE(withCharset->location.has_value());
  EXPECT_EQ(xml, withCharset->serverReturnJsonString);

  // An empty body gives neither XML fields nor a JSON string, even when the content type is XML.
  auto noBody = parse<BLBCompleteMultipartUploadResult>(Types::kCompleteMultipartUpload, "",
                                                        {{"Content-Type", "application/xml"}});
  ASSERT_NE(nullptr, noBody);
  EXPECT_FALSE(noBody->eTag.has_value());
  EXPECT_FALSE(noBody->serverReturnJsonString.has_value());
}

TEST(BLBHttpResponseParserTest, CallbackAnswerByItsContentType) {
  // For a callback answer the content type chooses the field. XML becomes a JSON object in
  // serverReturnXML, JSON text is kept as a string, and any other type fills neither.
  auto xml = parse<BLBCallBackResult>(Types::kTriggerCallBack, "<R><Status>OK</Status></R>",
                                      {{"Content-Type", "application/xml"}});
  ASSERT_NE(nullptr, xml);
  EXPECT_EQ(parseJsonLiteral(R"({"Status": "OK"})"), xml->serverReturnXML);
  EXPECT_FALSE(xml->serverReturnJsonString.has_value());

  auto text =
      parse<BLBCallBackResult>(Types::kTriggerCallBack, R"({"Status":"OK"})", {{"content-type", "application/json"}});
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(R"({"Status":"OK"})", text->serverReturnJsonString);
  EXPECT_TRUE(text->serverReturnXML.isNull());

  auto other = parse<BLBCallBackResult>(Types::kTriggerCallBack, "plain", {{"Content-Type", "text/plain"}});
  ASSERT_NE(nullptr, other);
  EXPECT_TRUE(other->serverReturnXML.isNull());
  EXPECT_FALSE(other->serverReturnJsonString.has_value());
}

TEST(BLBHttpResponseParserTest, OperationsWithoutBodyFieldsGiveTheirResultClass) {
  // Each of these result classes holds only the common fields, so the test checks only that the
  // right class is built from an empty body.
  EXPECT_NE(nullptr, parse<BLBDeleteBucketResult>(Types::kDeleteBucket, ""));
  EXPECT_NE(nullptr, parse<BLBPutObjectACLResult>(Types::kPutObjectACL, ""));
  EXPECT_NE(nullptr, parse<BLBDeleteObjectResult>(Types::kDeleteObject, ""));
  EXPECT_NE(nullptr, parse<BLBAbortMultipartUploadResult>(Types::kAbortMultipartUpload, ""));
  EXPECT_NE(nullptr, parse<BLBImagePersistResult>(Types::kImageActionPersist, ""));
}

TEST(BLBHttpResponseParserTest, BodyThatIsNotXmlLeavesTheFieldsEmpty) {
  // Unparseable XML is not an error. The task still succeeds, the header fields are filled, and
  // the body fields stay at their defaults.
  auto result = parse<BLBGetBucketResult>(Types::kGetBucket, "<<not xml", {{"x-blb-request-id", "R"}});
  ASSERT_NE(nullptr, result);
  EXPECT_EQ("R", result->requestId);
  EXPECT_FALSE(result->bucketName.has_value());
  EXPECT_TRUE(result->contents.isNull());
  EXPECT_EQ(0, result->maxKeys);
}

TEST(BLBHttpResponseParserTest, UnknownOperationTypeGivesNoResult) {
  // Records log lines while the test runs, so the error line can be checked afterwards.
  BLBLogRecorder log;
  // 22 is the first value past the 0 to 21 range the parser maps. The task still succeeds, with a
  // null result and a logged error.
  BLBHttpResponseParser parser(22);
  parser.consumeHttpResponse(okResponse());
  AsyncTask<std::shared_ptr<BLBResult>> task = parser.constructResultObject();
  ASSERT_TRUE(task.isSucceeded());
  EXPECT_EQ(nullptr, task.result());
  EXPECT_TRUE(log.anyLineContains("[Error]: unknown operation type"));
}

TEST(BLBHttpResponseParserTest, DownloadToMemoryKeepsTheBodyAndItsRunningCrc) {
  std::string body;
  for (int i = 0; i < 1000; ++i) {
    // i * 7 taken as a char gives the body a spread of byte values over 1000 bytes, beginning with
    // a zero byte.
    body += static_cast<char>(i * 7);
  }
  // The expected CRC is computed over the whole body at once from a start of 0, then written as
  // decimal text, the form the result carries.
  const std::string expectedCrc = std::to_string(ezo_crc64(0, body.data(), body.size()));
  // Chunks of 1 and 7 bytes split the body unevenly, 999 leaves a one-byte tail, and 4096 feeds it
  // whole. The running CRC must match in every case.
  for (size_t chunk : {1u, 7u, 999u, 4096u}) {
    SCOPED_TRACE(chunk);
    BLBHttpResponseParser parser(Types::kGetObject);
    parser.setCrc64Verifiable(true);
    parser.consumeHttpResponse(okResponse({{"Content-Type", "application/octet-stream"}}));
    ASSERT_TRUE(feed(parser, body, chunk));
    auto result = std::dynamic_pointer_cast<BLBGetObjectResult>(parser.constructResultObject().result());
    ASSERT_NE(nullptr, result);
    ASSERT_NE(nullptr, result->downloadedData);
    EXPECT_EQ(body, *result->downloadedData);
    EXPECT_EQ(expectedCrc, result->localCRC64ecma);  // even without the service's CRC in the answer
    EXPECT_FALSE(result->remoteCRC64ecma.has_value());
    // objectMeta is filled from the answer's headers for a download too.
    EXPECT_EQ("application/octet-stream", result->objectMeta["Content-Type"]);
  }
  // Without setCrc64Verifiable(true), the same body gives no local CRC.
  BLBHttpResponseParser unverified(Types::kGetObject);
  unverified.consumeHttpResponse(okResponse());
  ASSERT_TRUE(feed(unverified, body));
  auto result = std::dynamic_pointer_cast<BLBGetObjectResult>(unverified.constructResultObject().result());
  ASSERT_NE(nullptr, result);
  EXPECT_FALSE(result->localCRC64ecma.has_value());
}

TEST(BLBHttpResponseParserTest, DownloadToFileCreatesItsFoldersAndReplacesTheFileOnlyOnSuccess) {
  ScopedTempDir dir;
  // None of the three folders above the target exists yet; writing the first chunk has to create
  // them.
  const std::string target = dir.path() + "/a/b/c/object.bin";
  BLBHttpResponseParser parser(Types::kGetObject);
  parser.setDownloadingFileURL("file://" + target);
  parser.consumeHttpResponse(okResponse());
  ASSERT_TRUE(feed(parser, "first body"));
  EXPECT_FALSE(std::ifstream(target).good());  // nothing in place before the result is built
  auto result = std::dynamic_pointer_cast<BLBGetObjectResult>(parser.constructResultObject().result());
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(nullptr, result->downloadedData);
  EXPECT_FALSE(std::ifstream(target).good());  // nor before it is committed, once its checks have passed
  // commitDownload returns no error on success. Only now does the target appear, and the folder
  // holds nothing else, so no temporary file is left beside it.
  ASSERT_FALSE(parser.commitDownload().has_value());
  EXPECT_EQ("first body", fileContents(target));
  EXPECT_EQ(std::vector<std::string>{"object.bin"}, folderEntries(dir.path() + "/a/b/c"));

  // A later download that fails halfway leaves the file as it was and no temporary file behind.
  parser.reset();
  // reset dropped the held response, so a new attempt begins with its own consumeHttpResponse.
  parser.consumeHttpResponse(okResponse());
  ASSERT_TRUE(feed(parser, "second, longer body that never finishes"));
  // A reset partway through the body removes the temporary file that held the partial bytes.
  parser.reset();
  EXPECT_EQ("first body", fileContents(target));
  EXPECT_EQ(std::vector<std::string>{"object.bin"}, folderEntries(dir.path() + "/a/b/c"));

  // The retry starts a new file and a new CRC, and replaces the old one when it succeeds.
  parser.setCrc64Verifiable(true);
  // The CRC setting was made between reset and the new answer, so the running CRC covers only this
  // attempt's bytes.
  parser.consumeHttpResponse(okResponse());
  ASSERT_TRUE(feed(parser, "third"));
  result = std::dynamic_pointer_cast<BLBGetObjectResult>(parser.constructResultObject().result());
  ASSERT_NE(nullptr, result);
  ASSERT_FALSE(parser.commitDownload().has_value());
  EXPECT_EQ("third", fileContents(target));
  // The CRC is that of "third" alone, five bytes from a start of 0, so the bytes of the dropped
  // attempt were not counted.
  EXPECT_EQ(std::to_string(ezo_crc64(0, "third", 5)), result->localCRC64ecma);
  EXPECT_EQ(std::vector<std::string>{"object.bin"}, folderEntries(dir.path() + "/a/b/c"));
}

// Unfinished, or finished with its result built but never committed (its CRC-64 differed from the service's).
TEST(BLBHttpResponseParserTest, DroppingADownloadBeforeItIsCommittedLeavesNoTemporaryFile) {
  // When built is false the test stops after the body; when it is true it also builds the result.
  // Either way the parser is destroyed without commitDownload.
  for (const bool built : {false, true}) {
    SCOPED_TRACE(built ? "built" : "unfinished");
    ScopedTempDir dir;
    // An older file at the target has to outlive the dropped download unchanged.
    writeFile(dir.file("object.bin"), "old");
    {
      BLBHttpResponseParser parser(Types::kGetObject);
      parser.setDownloadingFileURL(dir.file("object.bin"));
      parser.consumeHttpResponse(okResponse());
      ASSERT_TRUE(feed(parser, "new bytes"));
      if (built) {
        ASSERT_TRUE(parser.constructResultObject().isSucceeded());
      }
      // While the parser lives, its temporary file sits beside the target in the same folder,
      // which makes two entries.
      EXPECT_EQ(2u, folderEntries(dir.path()).size());
    }
    // The inner block has ended, so the parser's destructor has run and removed the temporary
    // file.
    EXPECT_EQ("old", fileContents(dir.file("object.bin")));
    EXPECT_EQ(std::vector<std::string>{"object.bin"}, folderEntries(dir.path()));
  }
}

TEST(BLBHttpResponseParserTest, EmptyObjectDownloadsToAnEmptyFile) {
  ScopedTempDir dir;
  writeFile(dir.file("object.bin"), "old");
  // No chunk is fed. constructResultObject creates the empty temporary file, and the commit
  // replaces the old three bytes with it.
  BLBHttpResponseParser parser(Types::kGetObject);
  parser.setDownloadingFileURL(dir.file("object.bin"));
  parser.consumeHttpResponse(okResponse());
  ASSERT_TRUE(parser.constructResultObject().isSucceeded());
  ASSERT_FALSE(parser.commitDownload().has_value());
  EXPECT_EQ("", fileContents(dir.file("object.bin")));
}

TEST(BLBHttpResponseParserTest, ChunkThatCannotBeWrittenIsRefusedWithClientError2) {
  ScopedTempDir dir;
  // A plain file stands where a folder is needed, so making the target's folders fails.
  writeFile(dir.file("plain-file"), "x");
  BLBHttpResponseParser blockedFolder(Types::kGetObject);
  blockedFolder.setDownloadingFileURL(dir.file("plain-file") + "/sub/object.bin");
  blockedFolder.consumeHttpResponse(okResponse());
  AsyncTask<> refused = blockedFolder.consumeHttpResponseBody("data");
  ASSERT_TRUE(refused.error().has_value());
  EXPECT_TRUE(isBLBClientError(*refused.error(), BLBClientErrorCode::kFileWriteFailed));
  // The message names the first folder that could not be made, the plain file's sub, not the full
  // path of the target.
  EXPECT_EQ("Can't create dir at " + dir.file("plain-file") + "/sub",
            refused.error()->userInfo[kBLBErrorMessageKey].asString());

  // Nobody, not even the superuser, creates files in /proc.
  BLBHttpResponseParser noFileHere(Types::kGetObject);
  // The folder here exists, so the refusal comes from creating the file and carries the file
  // message instead of the folder one.
  noFileHere.setDownloadingFileURL("/proc/object.bin");
  noFileHere.consumeHttpResponse(okResponse());
  refused = noFileHere.consumeHttpResponseBody("data");
  ASSERT_TRUE(refused.error().has_value());
  EXPECT_TRUE(isBLBClientError(*refused.error(), BLBClientErrorCode::kFileWriteFailed));
  EXPECT_EQ("Can't create file at /proc/object.bin", refused.error()->userInfo[kBLBErrorMessageKey].asString());
}

// Feeds bytes zero bytes to the parser in chunks of a mebibyte; false when a chunk was refused.
bool feedZeros(BLBHttpResponseParser& parser, size_t bytes) {
  // One zero-filled mebibyte is made once and fed as a prefix view, so feeding 64 MiB never holds
  // more than 1 MiB of source data.
  const std::string mebibyte(size_t{1} << 20, '\0');
  for (size_t left = bytes; left > 0;) {
    // The last chunk takes what is left: 64 MiB plus 1 byte ends with a one-byte chunk.
    const size_t chunk = std::min(left, mebibyte.size());
    if (!parser.consumeHttpResponseBody(std::string_view(mebibyte).substr(0, chunk)).isSucceeded()) {
      return false;
    }
    left -= chunk;
  }
  return true;
}

// One case of the in-memory size test: a label for SCOPED_TRACE, the operation, and the most bytes
// it should accept.
struct InMemoryBodyCase {
  const char* name;
  BLBOperationType type;
  size_t most;
};

TEST(BLBHttpResponseParserTest, BodyCollectedInMemoryIsRefusedPastItsMaximum) {
  // Listings and upload answers share kMostAnswerBytes, 16 MiB. Only a get object collected in
  // memory has kMostObjectBytesInMemory, 64 MiB.
  const InMemoryBodyCase cases[] = {
      {"a bucket listing", Types::kGetBucket, BLBHttpResponseParser::kMostAnswerBytes},
      {"an upload's answer", Types::kPutObject, BLBHttpResponseParser::kMostAnswerBytes},
      {"an object downloaded to memory", Types::kGetObject, BLBHttpResponseParser::kMostObjectBytesInMemory},
  };
  for (const InMemoryBodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    BLBHttpResponseParser parser(c.type);
    parser.consumeHttpResponse(okResponse());
    // Exactly the maximum is accepted and does not mark the body as refused.
    ASSERT_TRUE(feedZeros(parser, c.most));
    EXPECT_FALSE(parser.bodyRefusedForItsSize());
    // One byte more is refused with kNetworkFailed, and the message gives the maximum in bytes.
    AsyncTask<> refused = parser.consumeHttpResponseBody("x");
    ASSERT_TRUE(refused.error().has_value());
    EXPECT_TRUE(isBLBClientError(*refused.error(), BLBClientErrorCode::kNetworkFailed));
    EXPECT_EQ("response body larger than " + std::to_string(c.most) + " bytes",
              refused.error()->userInfo[kBLBErrorMessageKey].asString());
    EXPECT_TRUE(parser.bodyRefusedForItsSize());
    // reset clears the refusal flag along with the collected body, so a retry is not refused in
    // advance.
    parser.reset();
    EXPECT_FALSE(parser.bodyRefusedForItsSize()) << "a new attempt starts without the refusal";
  }
}

// The length an answer's head declares is refused past the same maximum, before any of the body; a download to a
// file has no maximum.
TEST(BLBHttpResponseParserTest, DeclaredLengthPastTheMaximumInMemoryIsRefused) {
  // Each case gives the operation, whether it downloads to a file, the declared Content-Length,
  // and whether that length should be refused.
  struct Case {
    const char* name;
    BLBOperationType type;
    bool toFile;
    uint64_t declared;
    bool refused;
  };
  constexpr size_t kObject = BLBHttpResponseParser::kMostObjectBytesInMemory;
  constexpr size_t kAnswer = BLBHttpResponseParser::kMostAnswerBytes;
  // Cases sit on both sides of each maximum, where equal is allowed and one more is refused, plus
  // a file download declaring 1 TiB, which is allowed.
  const Case cases[] = {
      {"a listing of the maximum", Types::kGetBucket, false, kAnswer, false},
      {"a listing a byte past it", Types::kGetBucket, false, kAnswer + 1, true},
      {"an object in memory of the maximum", Types::kGetObject, false, kObject, false},
      {"an object in memory a byte past it", Types::kGetObject, false, kObject + 1, true},
      {"an object to a file far past it", Types::kGetObject, true, uint64_t{1} << 40, false},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BLBHttpResponseParser parser(c.type);
    if (c.toFile) {
      parser.setDownloadingFileURL("file://" + dir.file("object.bin"));
    }
    const HttpResponse head = okResponse({{"Content-Length", std::to_string(c.declared)}});
    parser.consumeHttpResponse(head);
    // The refusal comes from the head alone, before any chunk is fed, and it sets
    // bodyRefusedForItsSize just as a refused chunk does.
    const std::optional<Error> refused = parser.refusalOfDeclaredLength(head);
    EXPECT_EQ(c.refused, refused.has_value());
    EXPECT_EQ(c.refused, parser.bodyRefusedForItsSize());
    if (refused) {
      EXPECT_TRUE(isBLBClientError(*refused, BLBClientErrorCode::kNetworkFailed));
      // The message names the maximum for the operation: the object limit for a get object, the
      // answer limit for anything else.
      EXPECT_EQ(
          "response body larger than " + std::to_string(c.type == Types::kGetObject ? kObject : kAnswer) + " bytes",
          refused->userInfo[kBLBErrorMessageKey].asString());
    }
  }
}

TEST(BLBHttpResponseParserTest, DownloadToAFileHasNoMaximum) {
  ScopedTempDir dir;
  // One byte past the in-memory object maximum, to show that a file target is not bound by it.
  const size_t size = BLBHttpResponseParser::kMostObjectBytesInMemory + 1;
  BLBHttpResponseParser parser(Types::kGetObject);
  parser.setDownloadingFileURL("file://" + dir.file("large.bin"));
  parser.consumeHttpResponse(okResponse());
  ASSERT_TRUE(feedZeros(parser, size));
  ASSERT_TRUE(parser.constructResultObject().isSucceeded());
  ASSERT_FALSE(parser.commitDownload().has_value());
  // The size on disk equals every byte fed, so the whole body went to the file and none was held
  // back in memory.
  struct stat status {};
  ASSERT_EQ(0, ::stat(dir.file("large.bin").c_str(), &status));
  EXPECT_EQ(static_cast<off_t>(size), status.st_size);
}

TEST(BLBHttpResponseParserTest, DownloadThatCannotTakeTheTargetsPlaceFailsAndLeavesItAlone) {
  ScopedTempDir dir;
  ::mkdir(dir.file("object.bin").c_str(), 0700);
  writeFile(dir.file("object.bin/inside"), "kept");
  BLBHttpResponseParser parser(Types::kGetObject);
  parser.setDownloadingFileURL(dir.file("object.bin"));
  parser.consumeHttpResponse(okResponse());
  ASSERT_TRUE(feed(parser, "data"));
  ASSERT_TRUE(parser.constructResultObject().isSucceeded());
  // The body was written and the result built; only commitDownload fails, and it fails with
  // kFileWriteFailed.
  const std::optional<Error> failed = parser.commitDownload();
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(isBLBClientError(*failed, BLBClientErrorCode::kFileWriteFailed));
  EXPECT_EQ("kept", fileContents(dir.file("object.bin/inside")));
  // The folder and its contents are untouched, and no temporary file is left next to it.
  EXPECT_EQ(std::vector<std::string>{"object.bin"}, folderEntries(dir.path()));
}

TEST(BLBHttpResponseParserTest, TargetWithALongNameDownloads) {
  ScopedTempDir dir;
  // The target's name is 250 characters long; the download must still be written and committed
  // under it.
  const std::string target = dir.file(std::string(250, 'n'));
  BLBHttpResponseParser parser(Types::kGetObject);
  parser.setDownloadingFileURL(target);
  parser.consumeHttpResponse(okResponse());
  ASSERT_TRUE(feed(parser, "data"));
  ASSERT_TRUE(parser.constructResultObject().isSucceeded());
  ASSERT_FALSE(parser.commitDownload().has_value());
  EXPECT_EQ("data", fileContents(target));
}

}  // namespace
}  // namespace doridoraz
