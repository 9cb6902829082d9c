#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "storage/BLBClient.h"
#include "storage/blb_resumable_record.h"
#include "testing/storage/whole_file_upload_test_support.h"

namespace doridoraz {
namespace {

using UploadTask = AsyncTask<std::shared_ptr<BLBResumableUploadResult>>;

class BLBClientMultipartUploadTest : public WholeFileUploadTest {};

// The three roads send the same parts and complete with the CRC-64 the parts combine to, which the service's and the
// file's agree with.
TEST_F(BLBClientMultipartUploadTest, EveryRoadSendsThePartsAndTheCombinedCrcMatches) {
  struct Case {
    const char* name;
    size_t fileSize;
    uint64_t partSize;
    std::vector<int64_t> partSizes;  // as the service received them, in number order
  };
  const std::vector<Case> cases = {
      {"one part of a small file", 1000, 262144, {1000}},
      {"last part of 1 byte", 786433, 262144, {262144, 262144, 262144, 1}},
      {"smallest part size", 204800, 102400, {102400, 102400}},
  };
  using Road = UploadTask (BLBClient::*)(std::shared_ptr<BLBMultipartUploadRequest>);
  const std::vector<std::pair<const char*, Road>> roads = {{"multipartUpload", &BLBClient::multipartUpload},
                                                           {"resumableUpload", &BLBClient::resumableUpload},
                                                           {"sequential", &BLBClient::sequentialMultipartUpload}};
  unsigned seed = 0;
  for (const Case& c : cases) {
    for (const auto& [roadName, road] : roads) {
      SCOPED_TRACE(std::string(c.name) + " / " + roadName);
      const std::string key = std::string("k") + std::to_string(++seed);
      const std::string path = writeFile(key, c.fileSize, seed);
      const size_t before = service_->requestCount();
      const size_t sequentialStartsBefore = requestsWith("POST", "sequential").size();
      std::shared_ptr<BLBResumableUploadRequest> upload = request(path, c.partSize, key);
      UploadTask task = (client_.get()->*road)(upload);
      ASSERT_TRUE(finishes(task));
      ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
      EXPECT_EQ(200, task.result()->httpResponseCode);

      std::vector<int64_t> sizes(c.partSizes.size(), -1);
      std::vector<LocalStorageRequest> all = service_->requests();
      for (size_t i = before; i < all.size(); ++i) {
        if (all[i].method == "PUT" && all[i].query.count("partNumber") != 0) {
          const size_t number = std::stoul(all[i].query.at("partNumber"));
          ASSERT_GE(number, 1u);
          ASSERT_LE(number, sizes.size());
          sizes[number - 1] = static_cast<int64_t>(all[i].bodySize);
        }
      }
      EXPECT_EQ(c.partSizes, sizes);
      const std::optional<LocalStorageObject> stored = service_->object("bkt", key);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(contentOf(path), stored->data);
      EXPECT_EQ(blb_crc64(stored->data), stored->crc64);
      EXPECT_EQ(c.partSize, upload->partSize);
      EXPECT_TRUE(upload->uploadId.has_value());
      const bool sequential = std::string(roadName) == "sequential";
      EXPECT_EQ(sequential ? 1u : 0u, requestsWith("POST", "sequential").size() - sequentialStartsBefore);
      EXPECT_FALSE(isRegularFile(recordPath(path, c.partSize, sequential, key)));
    }
  }
  // Nothing is left behind: no upload on the service, no part infos in the application's folder.
  EXPECT_TRUE(service_->uploadIds("bkt").empty());
  EXPECT_EQ(0u, filesIn(blb_partInfosFolder()));
}

// The count is capped at 5000 parts: the part size grows for a file that would need more, and the last part carries
// the remainder.
TEST_F(BLBClientMultipartUploadTest, PartSizeGrowsSoThatAFileHasAtMost5000Parts) {
  struct Case {
    uint64_t fileSize;
    uint64_t partSize;
    uint64_t count;
    uint64_t partSizeAfter;
  };
  const std::vector<Case> cases = {
      {1000, 262144, 1, 262144},
      {786433, 262144, 4, 262144},
      {512000000, 102400, 5000, 102400},
      {512000001, 102400, 5000, 102400},  // the last part holds 102401 bytes
      {512000002, 102400, 5000, 102400},
      {1000000003, 102400, 5000, 200000},  // the last part holds 200003 bytes
  };
  for (const Case& c : cases) {
    uint64_t partSize = c.partSize;
    EXPECT_EQ(c.count, blb_judgePartSize(partSize, c.fileSize)) << c.fileSize;
    EXPECT_EQ(c.partSizeAfter, partSize) << c.fileSize;
    EXPECT_EQ(c.fileSize, partSize * (c.count - 1) + (c.fileSize - partSize * (c.count - 1))) << c.fileSize;
  }

  // On a sparse file of 1000000003 bytes the upload enlarges the request's part size before it starts; the service
  // refuses the start here, so that nothing more is sent.
  const std::string path = sparseFile("huge", 1000000003);
  LocalStorageFault refuse;
  refuse.kind = LocalStorageFault::Kind::kAnswer;
  refuse.status = 403;
  refuse.code = "AccessDenied";
  refuse.whenQuery = {{"uploads", ""}};
  service_->addFault(refuse);
  std::shared_ptr<BLBMultipartUploadRequest> upload = request<BLBMultipartUploadRequest>(path, 102400);
  UploadTask task = client_->multipartUpload(upload);
  EXPECT_TRUE(isBLBServerError(errorOf(task), -403));
  EXPECT_EQ(200000u, upload->partSize);
  EXPECT_TRUE(partsSent().empty());
}

// Every check fails the call at once with its text, and nothing reaches the service.
TEST_F(BLBClientMultipartUploadTest, BadRequestsFailBeforeAnythingIsSent) {
  const std::string file = writeFile("file", 200000);
  const std::string empty = writeFile("empty", 0);
  struct Case {
    const char* name;
    std::function<UploadTask()> run;
    int64_t code;  // client error; 0: the platform's error of a missing file
    const char* message;
  };
  const std::vector<Case> cases = {
      {"plain request to the resumable road",
       [&] { return client_->resumableUpload(request<BLBMultipartUploadRequest>(file)); }, 3,
       BLBErrorMessage::kWrongResumableRequest},
      {"plain request to the sequential road",
       [&] { return client_->sequentialMultipartUpload(request<BLBMultipartUploadRequest>(file)); }, 3,
       BLBErrorMessage::kWrongResumableRequest},
      {"no file URL",
       [&] {
         auto r = request(file);
         r->uploadingFileURL.reset();
         return client_->resumableUpload(r);
       },
       3, BLBErrorMessage::kCheckUploadingFileUrl},
      {"blank path", [&] { return client_->multipartUpload(request(" ")); }, 3,
       BLBErrorMessage::kCheckUploadingFileUrl},
      {"missing file", [&] { return client_->multipartUpload(request(files_.file("missing"))); }, 0, ""},
      {"empty file", [&] { return client_->multipartUpload(request(empty)); }, 3, BLBErrorMessage::kEmptyFile},
      {"blank key",
       [&] {
         auto r = request(file);
         r->objectKey = " ";
         return client_->multipartUpload(r);
       },
       3, BLBErrorMessage::kNoObjectKeyForUpload},
      {"no bucket",
       [&] {
         auto r = request(file);
         r->bucketName.reset();
         return client_->multipartUpload(r);
       },
       3, BLBErrorMessage::kNoBucketNameForUpload},
      {"part size one byte short", [&] { return client_->multipartUpload(request(file, 102399)); }, 3,
       BLBErrorMessage::kPartSizeTooSmall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadTask task = c.run();
    EXPECT_TRUE(task.isCompleted()) << "checks run on the calling thread";
    const Error error = errorOf(task);
    if (c.code == 0) {
      EXPECT_EQ(kBLBFileSystemErrorDomain, error.domain);
      EXPECT_EQ(ENOENT, error.code);
    } else {
      EXPECT_TRUE(isBLBClientError(error, c.code)) << error.description();
      EXPECT_EQ(c.message, messageOf(error));
    }
  }
  EXPECT_EQ(0u, service_->requestCount());
}

TEST_F(BLBClientMultipartUploadTest, PartRefusedWith409IsLeftOutAndTheUploadStillCompletes) {
  const std::string path = writeFile("f", 786433);
  failPartOnce(2, 409, "PartAlreadyExist");
  UploadTask task = client_->multipartUpload(request<BLBMultipartUploadRequest>(path));
  ASSERT_TRUE(finishes(task));
  ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
  const std::vector<LocalStorageRequest> completions = requestsWith("POST", "uploadId");
  ASSERT_EQ(1u, completions.size());
  const std::string& body = completions[0].body;
  EXPECT_NE(std::string::npos, body.find("<PartNumber>1</PartNumber>"));
  EXPECT_EQ(std::string::npos, body.find("<PartNumber>2</PartNumber>"));
  EXPECT_NE(std::string::npos, body.find("<PartNumber>3</PartNumber>"));
  EXPECT_NE(std::string::npos, body.find("<PartNumber>4</PartNumber>"));
}

// A plain multipart upload cannot be resumed, so whatever ends it early aborts it on the service.
TEST_F(BLBClientMultipartUploadTest, FailedOrCancelledMultipartUploadIsAbortedOnTheService) {
  {
    SCOPED_TRACE("a part fails");
    const std::string path = writeFile("f", 786433);
    failPartOnce(3, 400, "InvalidArgument");
    UploadTask task = client_->multipartUpload(request<BLBMultipartUploadRequest>(path, 262144, "failing"));
    EXPECT_TRUE(isBLBServerError(errorOf(task), -400));
    EXPECT_EQ(1u, requestsWith("DELETE", "uploadId").size());
    EXPECT_TRUE(service_->uploadIds("bkt").empty());
    EXPECT_FALSE(service_->object("bkt", "failing").has_value());
  }
  {
    SCOPED_TRACE("cancelled after the first part while the others wait");
    const std::string path = writeFile("g", 40 * 102400, 2);
    const size_t partsBefore = partsSent().size();
    std::shared_ptr<BLBMultipartUploadRequest> upload = request<BLBMultipartUploadRequest>(path, 102400, "cancelled");
    upload->uploadProgress = [raw = upload.get()](int64_t, int64_t, int64_t) { raw->cancel(); };
    UploadTask task = client_->multipartUpload(upload);
    const Error error = errorOf(task);
    EXPECT_TRUE(isBLBClientError(error, 5)) << error.description();
    EXPECT_EQ(BLBErrorMessage::kTaskHasBeenCancelled, messageOf(error));
    // At most the 5 parts queued or running when the first one ended, and the one being read, go out.
    EXPECT_LE(partsSent().size() - partsBefore, 6u) << "parts after the cancel are not sent";
    EXPECT_EQ(2u, requestsWith("DELETE", "uploadId").size());
    EXPECT_TRUE(service_->uploadIds("bkt").empty());
    EXPECT_TRUE(requestsWith("POST", "uploadId").empty()) << "nothing is completed";
  }
  {
    SCOPED_TRACE("the completion is refused");
    const std::string path = writeFile("c", 300000, 4);
    std::shared_ptr<BLBMultipartUploadRequest> upload = request<BLBMultipartUploadRequest>(path, 262144, "refused");
    upload->uploadProgress = [this](int64_t, int64_t total, int64_t expected) {
      if (total == expected) {  // the last part is in: refuse what follows, the completion
        LocalStorageFault refuse;
        refuse.kind = LocalStorageFault::Kind::kAnswer;
        refuse.whenMethod = "POST";
        refuse.times = 1;
        refuse.status = 400;
        refuse.code = "InvalidPart";
        service_->addFault(refuse);
      }
    };
    const size_t abortsBefore = requestsWith("DELETE", "uploadId").size();
    EXPECT_TRUE(isBLBServerError(errorOf(client_->multipartUpload(upload)), -400));
    EXPECT_EQ(abortsBefore + 1, requestsWith("DELETE", "uploadId").size());
    EXPECT_TRUE(service_->uploadIds("bkt").empty());
  }
  {
    SCOPED_TRACE("cancelled before it starts");
    std::shared_ptr<BLBMultipartUploadRequest> upload = request<BLBMultipartUploadRequest>(writeFile("h", 1000, 3));
    upload->cancel();
    const size_t before = service_->requestCount();
    EXPECT_TRUE(isBLBClientError(errorOf(client_->multipartUpload(upload)), 5));
    EXPECT_EQ(before, service_->requestCount());
  }
}

// A progress callback that throws ends its whole-file upload with client error 9 and what it threw, and is not
// called again: no further part is sent, a multipart upload is aborted on the service, and a resumable one that keeps
// its upload leaves it and its record to the next run, which resumes and completes. The process and the client's
// other uploads go on.
TEST_F(BLBClientMultipartUploadTest, ProgressCallbackThatThrowsEndsTheUploadWithClientError9) {
  using Road = UploadTask (BLBClient::*)(std::shared_ptr<BLBMultipartUploadRequest>);
  struct Case {
    const char* name;
    Road road;
    bool sequential;
    bool onResume;  // the report of the parts that a resumed upload finds on the service throws
  };
  const Case cases[] = {
      {"multipartUpload", &BLBClient::multipartUpload, false, false},
      {"resumableUpload", &BLBClient::resumableUpload, false, false},
      {"sequentialMultipartUpload", &BLBClient::sequentialMultipartUpload, true, false},
      {"resumableUpload, its resumed parts' report", &BLBClient::resumableUpload, false, true},
  };
  constexpr uint64_t kPartSize = 102400;
  constexpr size_t kParts = 20;
  unsigned seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++seed;
    const std::string key = "k" + std::to_string(seed);
    const std::string path = writeFile(key, kParts * kPartSize, seed);
    const bool resumable = c.road != &BLBClient::multipartUpload;
    auto made = [&] {
      std::shared_ptr<BLBResumableUploadRequest> upload = request(path, kPartSize, key);
      upload->deleteUploadIdOnCancelling = false;
      return upload;
    };
    if (c.onResume) {
      failPartOnce(3);
      EXPECT_TRUE(isBLBServerError(errorOf((client_.get()->*c.road)(made())), -400));
    }
    const size_t requestsBefore = service_->requestCount();
    const size_t abortsBefore = requestsWith("DELETE", "uploadId").size();

    // Another upload of the client runs meanwhile.
    const std::string otherKey = "other" + std::to_string(seed);
    UploadTask other = client_->resumableUpload(request(writeFile(otherKey, 300000, seed + 100), 102400, otherKey));

    auto calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<BLBResumableUploadRequest> upload = made();
    upload->uploadProgress = [calls](int64_t, int64_t, int64_t) {
      ++*calls;
      throw std::runtime_error("progress refused");
    };
    const Error error = errorOf((client_.get()->*c.road)(upload));
    EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kExceptionCaught)) << error.description();
    EXPECT_EQ("Catch exception - progress refused", messageOf(error));
    EXPECT_EQ(1, calls->load());
    size_t sent = 0;
    const std::vector<LocalStorageRequest> all = service_->requests();
    for (size_t i = requestsBefore; i < all.size(); ++i) {
      sent += all[i].key == key && all[i].query.count("partNumber") != 0 ? 1 : 0;
    }
    EXPECT_LT(sent, kParts - 10) << "the upload ended at the throw";
    if (c.onResume) {
      EXPECT_EQ(0u, sent);
    }

    ASSERT_TRUE(finishes(other));
    EXPECT_TRUE(other.isSucceeded()) << blbErrorOfFailedTask(other).description();
    ASSERT_TRUE(upload->uploadId.has_value() || c.onResume);
    if (!resumable) {
      EXPECT_EQ(abortsBefore + 1, requestsWith("DELETE", "uploadId").size());
      EXPECT_TRUE(service_->uploadIds("bkt").empty());
      continue;
    }
    EXPECT_EQ(abortsBefore, requestsWith("DELETE", "uploadId").size());
    EXPECT_EQ(1u, service_->uploadIds("bkt").size());
    EXPECT_TRUE(isRegularFile(recordPath(path, kPartSize, c.sequential, key)));
    UploadTask next = (client_.get()->*c.road)(made());
    ASSERT_TRUE(finishes(next));
    ASSERT_TRUE(next.isSucceeded()) << blbErrorOfFailedTask(next).description();
    EXPECT_EQ(contentOf(path), service_->object("bkt", key)->data);
    EXPECT_TRUE(service_->uploadIds("bkt").empty());
  }
}

// With the CRC-64 check on, a service whose CRC-64 of the whole object differs fails the upload after completion.
TEST_F(BLBClientMultipartUploadTest, WholeObjectCrcThatDiffersFailsWithClientError7) {
  const std::string path = writeFile("f", 786433);
  LocalStorageFault wrong;
  wrong.kind = LocalStorageFault::Kind::kWrongCrc;
  wrong.whenMethod = "POST";
  service_->addFault(wrong);
  std::shared_ptr<BLBResumableUploadRequest> upload = request(path);
  const Error error = errorOf(client_->resumableUpload(upload));
  ASSERT_TRUE(isBLBClientError(error, 7)) << error.description();
  const uint64_t crc = blb_crc64(contentOf(path));
  EXPECT_EQ("local_crc64(" + std::to_string(crc) + ") is not equal to remote_crc64(" + std::to_string(crc + 1) + ")!",
            messageOf(error));
  EXPECT_TRUE(service_->object("bkt", "big").has_value()) << "the object was completed on the service";
  EXPECT_FALSE(isRegularFile(recordPath(path, 262144)));
  EXPECT_FALSE(isRegularFile(blb_partInfosFilePath(*upload->uploadId)));

  // With the check off the same answer is accepted.
  configuration_->setCrc64Verifiable(false);
  UploadTask unchecked = client_->multipartUpload(request<BLBMultipartUploadRequest>(path, 262144, "unchecked"));
  ASSERT_TRUE(finishes(unchecked));
  EXPECT_TRUE(unchecked.isSucceeded());
}

// The part infos that a run writes while it sends parts are gone once the upload completes, also for a run that did
// not resume from a record.
TEST_F(BLBClientMultipartUploadTest, PartInfosOfACompletedUploadAreDeleted) {
  const std::string path = writeFile("f", 786433);
  std::shared_ptr<BLBMultipartUploadRequest> upload = request<BLBMultipartUploadRequest>(path);
  UploadTask task = client_->multipartUpload(upload);
  ASSERT_TRUE(finishes(task));
  ASSERT_TRUE(task.isSucceeded());
  EXPECT_TRUE(fileExistsAtPath(blb_partInfosFolder())) << "the part infos were written";
  EXPECT_FALSE(fileExistsAtPath(blb_partInfosFilePath(*upload->uploadId)));
}

TEST_F(BLBClientMultipartUploadTest, UploadCallbackAnswerReachesTheResult) {
  std::shared_ptr<BLBMultipartUploadRequest> upload =
      request<BLBMultipartUploadRequest>(writeFile("f", 300000), 262144, "called");
  upload->callbackParam["callbackUrl"] = "http://callback.example/upload";
  upload->callbackParam["callbackBody"] = "bucket=${bucket}&object=${object}&size=${size}&who=${x:who}";
  upload->callbackVar["x:who"] = "tester";
  UploadTask task = client_->multipartUpload(upload);
  ASSERT_TRUE(finishes(task));
  ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
  ASSERT_TRUE(task.result()->serverReturnJsonString.has_value());
  EXPECT_EQ(R"({"callbackBody":"bucket=bkt&object=called&size=300000&who=tester",)"
            R"("callbackUrl":"http://callback.example/upload"})",
            *task.result()->serverReturnJsonString);
}

}  // namespace
}  // namespace doridoraz
