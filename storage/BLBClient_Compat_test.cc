/*
 * Drives each callback-style call of the client against the fixture's service and checks what
 * reaches the application's callbacks. Outcome gathers one call's progress fractions and its
 * single completion, and lets the test block until either arrives. The tests cover several cases:
 * the closing report of 1.0 after every transfer, and failure and cancel results (server -404,
 * client errors 5 and 9). They also cover callbacks that throw, reports dropped when the total is
 * unknown, and a resumable upload that keeps its record across a cancel so the next call resumes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>

#include "platform/data_root.h"
#include "storage/BLBClient.h"
#include "testing/data_root_folder.h"
#include "testing/storage/whole_file_upload_test_support.h"

namespace doridoraz {
namespace {

// What one callback-style call reported: the fractions, then the completion.
class Outcome {
 public:
  // Progress arrives on transfer threads, so every touch of the fractions goes through mu_. The
  // promise is fulfilled only when the first fraction is pushed, since a second set_value on the
  // same promise would throw std::future_error.
  BLBClient::BLBProgressCallback progress() {
    return [this](float fraction) {
      std::lock_guard<std::mutex> lock(mu_);
      // Flags any report made after the completion has run; runTransfer reports its closing 1.0
      // before handing the task to the completion step.
      EXPECT_FALSE(completed_) << "progress after the completion";
      fractions_.push_back(fraction);
      if (fractions_.size() == 1) {
        firstProgress_.set_value();
      }
    };
  }
  BLBClient::BLBCompletionCallback completion() {
    return [this](bool success, std::optional<Error> error) { complete(success, std::move(error), nullptr); };
  }
  BLBClient::BLBDataCompletionCallback dataCompletion() {
    // A data completion counts as a success exactly when it is given non-null bytes.
    return [this](BLBData data, std::optional<Error> error) { complete(data != nullptr, std::move(error), data); };
  }

  // Waits for the completion; false when it does not come in time.
  bool wait() { return done_.get_future().wait_for(kStorageTestDeadline) == std::future_status::ready; }
  // Each promise hands out its future only once, so wait and waitForFirstProgress can each be
  // called at most once per Outcome.
  bool waitForFirstProgress() {
    return firstProgress_.get_future().wait_for(kStorageTestDeadline) == std::future_status::ready;
  }

  // Returns a copy taken under the lock, so later reports cannot change the vector the test
  // inspects.
  std::vector<float> fractions() {
    std::lock_guard<std::mutex> lock(mu_);
    return fractions_;
  }
  // These are written by complete under mu_ and read by the test only after wait returns true,
  // because fulfilling done_ orders those writes before the wait.
  bool success = false;
  std::optional<Error> error;
  BLBData data;

 private:
  // A second completion would fail the expectation, and its set_value would then throw
  // std::future_error from the callback.
  void complete(bool ok, std::optional<Error> failure, BLBData bytes) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      EXPECT_FALSE(completed_) << "completed twice";
      completed_ = true;
      success = ok;
      error = std::move(failure);
      data = std::move(bytes);
    }
    // The promise is fulfilled after the lock is released, so a waiter that wakes never blocks on
    // mu_.
    done_.set_value();
  }

  std::mutex mu_;
  bool completed_ = false;  // guarded by mu_
  std::vector<float> fractions_;
  std::promise<void> done_;
  std::promise<void> firstProgress_;
};

class BLBClientCompatTest : public WholeFileUploadTest {};

// A 1000-byte upload must report at least twice: the transfer's own final 1.0, then runTransfer's
// closing 1.0. Every fraction in between must stay within 0 to 1.
TEST_F(BLBClientCompatTest, UploadOfDataReportsFractionsEndingAtOneThenCompletes) {
  Outcome outcome;
  client_->uploadData_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
      std::make_shared<const std::string>(1000, 'd'), "text/plain", {{"x-blb-meta-kind", "compat"}}, "bkt", "data",
      outcome.completion(), outcome.progress());
  ASSERT_TRUE(outcome.wait());
  EXPECT_TRUE(outcome.success);
  EXPECT_FALSE(outcome.error.has_value());
  const std::vector<float> fractions = outcome.fractions();
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_FLOAT_EQ(1.0f, fractions[fractions.size() - 2]) << "the transfer's own last report";
  EXPECT_FLOAT_EQ(1.0f, fractions.back()) << "then once more when it is over";
  for (const float fraction : fractions) {
    EXPECT_GE(fraction, 0.0f);
    EXPECT_LE(fraction, 1.0f);
  }
  // The stored object must carry the bytes, the content type and the meta header that the call
  // passed.
  const std::optional<LocalStorageObject> stored = service_->object("bkt", "data");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(std::string(1000, 'd'), stored->data);
  EXPECT_EQ("text/plain", stored->contentType);
  EXPECT_EQ("compat", stored->headers.at("x-blb-meta-kind"));
}

// One 150000-byte object goes through a chain of calls: uploaded from a file, read into memory,
// read into a file, deleted, and finally read again once it is gone.
TEST_F(BLBClientCompatTest, FileUploadDownloadsAndDeleteComplete) {
  const std::string path = writeFile("up.bin", 150000);
  Outcome uploaded;
  client_->uploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
      path, std::nullopt, {}, "bkt", "file.bin", uploaded.completion(), uploaded.progress());
  ASSERT_TRUE(uploaded.wait());
  ASSERT_TRUE(uploaded.success) << (uploaded.error ? uploaded.error->description() : "");

  Outcome inMemory;
  client_->downloadToDataFromBucket_objectKey_onCompleted_onProgress("bkt", "file.bin", inMemory.dataCompletion(),
                                                                     inMemory.progress());
  ASSERT_TRUE(inMemory.wait());
  // Checks for non-null bytes first, since the comparison below dereferences them.
  ASSERT_TRUE(inMemory.data);
  EXPECT_EQ(contentOf(path), *inMemory.data);
  EXPECT_FLOAT_EQ(1.0f, inMemory.fractions().back());

  Outcome toFile;
  const std::string target = files_.file("down.bin");
  client_->downloadToFileFromBucket_objectKey_toFile_onCompleted_onProgress("bkt", "file.bin", target,
                                                                            toFile.completion(), toFile.progress());
  ASSERT_TRUE(toFile.wait());
  EXPECT_TRUE(toFile.success);
  EXPECT_EQ(contentOf(path), contentOf(target));

  Outcome deleted;
  client_->deleteObjectInBucket_objectKey_onCompleted("bkt", "file.bin", deleted.completion());
  ASSERT_TRUE(deleted.wait());
  EXPECT_TRUE(deleted.success);
  // The delete's success shows in the service: the object is no longer there.
  EXPECT_FALSE(service_->object("bkt", "file.bin").has_value());

  // A failure reaches the completion as the operation's error, and progress still ends at 1.0.
  Outcome missing;
  client_->downloadToDataFromBucket_objectKey_onCompleted_onProgress("bkt", "file.bin", missing.dataCompletion(),
                                                                     missing.progress());
  ASSERT_TRUE(missing.wait());
  EXPECT_FALSE(missing.data);
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_TRUE(isBLBServerError(*missing.error, -404));
  // The test expects the closing 1.0 to be the only report for the failed download.
  EXPECT_EQ(std::vector<float>{1.0f}, missing.fractions());
}

// The slow-body fault holds the GET answer after its first bytes, so each download is still
// running when it is cancelled, both to memory and to a file.
TEST_F(BLBClientCompatTest, CancellingADownloadEndsItWithClientError5) {
  ASSERT_TRUE(put("slow", std::string(300000, 's')));
  LocalStorageFault slow;
  slow.kind = LocalStorageFault::Kind::kSlowBody;
  slow.whenMethod = "GET";
  slow.pause = std::chrono::minutes(10);  // never waited for: the cancel ends the exchange
  service_->addFault(slow);
  for (const bool toMemory : {true, false}) {
    SCOPED_TRACE(toMemory ? "to memory" : "to a file");
    Outcome outcome;
    CancellationTokenSource handle =
        toMemory ? client_->downloadToDataFromBucket_objectKey_onCompleted_onProgress(
                       "bkt", "slow", outcome.dataCompletion(), outcome.progress())
                 : client_->downloadToFileFromBucket_objectKey_toFile_onCompleted_onProgress(
                       "bkt", "slow", files_.file("slow.bin"), outcome.completion(), outcome.progress());
    // Waiting for the first fraction makes the cancel land while the request is exchanging bytes,
    // after runTransfer has registered its cancellation observer.
    ASSERT_TRUE(outcome.waitForFirstProgress()) << "the first bytes arrive before the pause";
    handle.cancel();
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.success);
    EXPECT_FALSE(outcome.data);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(isBLBClientError(*outcome.error, 5)) << outcome.error->description();
    // Even a cancelled transfer ends its progress with the closing 1.0.
    EXPECT_FLOAT_EQ(1.0f, outcome.fractions().back());
  }
}

// A download whose length the answer does not tell has no fraction to report until it is over.
TEST_F(BLBClientCompatTest, DownloadOfUnknownLengthReportsNoNegativeFraction) {
  // The no-length fault serves the 200000 bytes without a known total. fractionAdapter drops every
  // report whose expected total is 0 or less, so only the closing 1.0 remains.
  ASSERT_TRUE(put("unsized", std::string(200000, 'u')));
  LocalStorageFault noLength;
  noLength.kind = LocalStorageFault::Kind::kNoLength;
  service_->addFault(noLength);
  Outcome outcome;
  client_->downloadToDataFromBucket_objectKey_onCompleted_onProgress("bkt", "unsized", outcome.dataCompletion(),
                                                                     outcome.progress());
  ASSERT_TRUE(outcome.wait());
  ASSERT_TRUE(outcome.data) << (outcome.error ? outcome.error->description() : "");
  EXPECT_EQ(200000u, outcome.data->size());
  EXPECT_EQ(std::vector<float>{1.0f}, outcome.fractions());
}

// A progress callback that throws ends its transfer: the completion gets client error 9 with what it threw, for each
// call that reports progress, and the callback is not called again (not even for the report of 1.0 at the end). A
// completion callback that throws ends nothing more than its own call, which it is not called again for: the process
// and the client go on.
TEST_F(BLBClientCompatTest, CallbackThatThrowsEndsItsTransferWithClientError9) {
  // The 600000-byte file is both the upload source and the object "down". The download target is
  // filled beforehand, so the first pass can show that a failed download leaves it alone.
  const std::string path = writeFile("up.bin", 600000);
  ASSERT_TRUE(put("down", contentOf(path)));
  const std::string target = files_.file("down.bin");
  { std::ofstream(target, std::ios::binary) << "what was there"; }
  using Start = std::function<void(BLBClient::BLBCompletionCallback, BLBClient::BLBProgressCallback)>;
  // Each entry starts one callback-style call with the given completion and progress callbacks, so
  // both passes below run all five calls alike.
  const std::vector<std::pair<const char*, Start>> calls = {
      {"uploadData",
       [&](auto completion, auto progress) {
         client_->uploadData_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
             std::make_shared<const std::string>(contentOf(path)), std::nullopt, {}, "bkt", "data", completion,
             progress);
       }},
      {"uploadFile",
       [&](auto completion, auto progress) {
         client_->uploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
             path, std::nullopt, {}, "bkt", "file", completion, progress);
       }},
      {"downloadToData",
       [&](auto completion, auto progress) {
         client_->downloadToDataFromBucket_objectKey_onCompleted_onProgress(
             "bkt", "down",
             [completion](BLBData data, std::optional<Error> error) { completion(data != nullptr, error); }, progress);
       }},
      {"downloadToFile",
       [&](auto completion, auto progress) {
         client_->downloadToFileFromBucket_objectKey_toFile_onCompleted_onProgress("bkt", "down", target, completion,
                                                                                   progress);
       }},
      {"resumableUploadFile",
       [&](auto completion, auto progress) {
         client_->resumableUploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
             path, std::nullopt, {}, "bkt", "resumable", completion, progress);
       }},
  };
  for (const auto& [name, start] : calls) {
    SCOPED_TRACE(name);
    Outcome outcome;
    // The counter is shared so that it outlives this iteration while the transfer still holds its
    // own copy of the progress callback.
    auto calls = std::make_shared<std::atomic<int>>(0);
    start(outcome.completion(),
          [calls](float) { throw std::runtime_error("progress refused at call " + std::to_string(++*calls)); });
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(isBLBClientError(*outcome.error, BLBClientErrorCode::kExceptionCaught)) << outcome.error->description();
    // The completion gets what the callback threw, behind the "Catch exception - " prefix.
    EXPECT_EQ("Catch exception - progress refused at call 1", messageOf(*outcome.error));
    // ProgressReports stops calling a callback after it has thrown, including for the closing 1.0.
    EXPECT_EQ(1, calls->load()) << "called again after it threw";
  }
  // A download that failed on its progress callback must not have replaced the existing target
  // file.
  EXPECT_TRUE(contentOf(target) == "what was there") << "the file was replaced";

  // The second pass keeps progress harmless and makes every completion throw instead. The counts
  // are kept so they can be checked once all five calls are over.
  std::vector<std::shared_ptr<std::atomic<int>>> completions;
  for (const auto& [name, start] : calls) {
    SCOPED_TRACE(std::string(name) + ", its completion throws");
    auto completed = std::make_shared<std::promise<bool>>();
    auto count = completions.emplace_back(std::make_shared<std::atomic<int>>(0));
    start(
        [completed, count](bool success, std::optional<Error>) {
          // Only the first call fulfills the promise, since a second set_value would throw on its
          // own.
          if (++*count == 1) {
            completed->set_value(success);
          }
          throw std::runtime_error("completion refused");
        },
        [](float) {});
    std::future<bool> outcome = completed->get_future();
    ASSERT_EQ(std::future_status::ready, outcome.wait_for(kStorageTestDeadline));
    // Each transfer itself succeeded; only its completion threw afterwards.
    EXPECT_TRUE(outcome.get());
  }
  // This time the download to a file has gone through, so the target now holds the source's bytes.
  EXPECT_TRUE(contentOf(path) == contentOf(target));
  // A fresh request still succeeds, so the throwing completions ended neither the process nor the
  // client.
  EXPECT_TRUE(put("after", "the process goes on"));
  for (const auto& count : completions) {
    // No completion was called a second time after throwing.
    EXPECT_EQ(1, count->load());
  }
}

// A progress callback that throws at a report of 1.0 is not called again either. The report of a transfer's own end
// fails it with client error 9; the report once it is over fails a transfer that succeeded, and a failed transfer
// keeps its own error.
TEST_F(BLBClientCompatTest, ProgressThatThrowsAtOneIsNotCalledAgain) {
  ASSERT_TRUE(put("down", std::string(300000, 'd')));
  struct Case {
    const char* name;
    const char* key;  // of the download; none for an upload
    bool serverError404;
  };
  const Case cases[] = {
      {"upload, its own last report", nullptr, false},
      {"download, its own last report", "down", false},
      {"download of a missing object, the report once it is over", "missing", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    auto fractions = std::make_shared<std::vector<float>>();
    // The callback throws only at exactly 1.0, so earlier fractions pass through and are recorded.
    // A transfer reaches 1.0 when bytes so far equal bytes expected, for example 300000 over
    // 300000.
    auto progress = [fractions](float fraction) {
      fractions->push_back(fraction);
      if (fraction == 1.0f) {
        throw std::runtime_error("progress refused at 1.0");
      }
    };
    // A null key selects the upload case; otherwise the key names the object to download.
    if (c.key == nullptr) {
      client_->uploadData_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
          std::make_shared<const std::string>(300000, 'u'), std::nullopt, {}, "bkt", "up", outcome.completion(),
          progress);
    } else {
      client_->downloadToDataFromBucket_objectKey_onCompleted_onProgress("bkt", c.key, outcome.dataCompletion(),
                                                                         progress);
    }
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error.has_value());
    // The missing object's download has already failed with -404. Its closing 1.0 throws, but
    // runTransfer replaces the task's error only when the task succeeded, so the 404 stands.
    if (c.serverError404) {
      EXPECT_TRUE(isBLBServerError(*outcome.error, -404)) << outcome.error->description();
    } else {
      // Here the transfer's own 1.0 report throws while it is still running, which fails it with
      // the caught exception.
      EXPECT_TRUE(isBLBClientError(*outcome.error, BLBClientErrorCode::kExceptionCaught))
          << outcome.error->description();
      EXPECT_EQ("Catch exception - progress refused at 1.0", messageOf(*outcome.error));
    }
    ASSERT_FALSE(fractions->empty());
    // 1.0 must appear exactly once: after the throw, the closing report is skipped.
    EXPECT_EQ(1, std::count(fractions->begin(), fractions->end(), 1.0f)) << "called again after it threw";
  }
}

// For a missing file, stat fails before any request is built. The completion therefore gets ENOENT
// in the file-system domain, no progress is reported and the service sees no request.
TEST_F(BLBClientCompatTest, ResumableUploadOfAMissingFileCompletesWithTheFileSystemsError) {
  Outcome outcome;
  client_->resumableUploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
      files_.file("missing"), std::nullopt, {}, "bkt", "k", outcome.completion(), outcome.progress());
  ASSERT_TRUE(outcome.wait());
  EXPECT_FALSE(outcome.success);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(kBLBFileSystemErrorDomain, outcome.error->domain);
  EXPECT_EQ(ENOENT, outcome.error->code);
  EXPECT_TRUE(outcome.fractions().empty());
  EXPECT_EQ(0u, service_->requestCount());
}

// A cancel takes effect at the next progress report; the record stays in the caches folder, so that the next call
// continues the upload.
TEST_F(BLBClientCompatTest, CancelledResumableUploadKeepsItsRecordAndTheNextCallResumes) {
  // The file is 20 times 262144 bytes. The record's name is built from the file's MD5, the bucket,
  // the key and 262144, and the record lives in the caches folder the call uses.
  const std::string path = writeFile("big.bin", 20 * 262144);
  const std::string record = foundFolder(cachesDirectory()) + "/" +
                             blb_recordFileName(*BLBUtil::fileMD5String(path), "bkt", "big", 262144, false, true);
  Outcome first;
  CancellationTokenSource handle =
      client_->resumableUploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
          path, std::nullopt, {}, "bkt", "big", first.completion(), first.progress());
  // The cancel is issued at once, but the resumable call checks the source only inside its
  // progress callback. That is why at least one fraction is expected before it stops.
  handle.cancel();
  ASSERT_TRUE(first.wait());
  EXPECT_FALSE(first.success);
  ASSERT_TRUE(first.error.has_value());
  EXPECT_TRUE(isBLBClientError(*first.error, 5)) << first.error->description();
  EXPECT_FALSE(first.fractions().empty()) << "the cancel waited for a progress report";
  EXPECT_TRUE(isRegularFile(record));
  // The call sets deleteUploadIdOnCancelling to false, so the cancel sends no DELETE carrying the
  // upload id.
  EXPECT_TRUE(requestsWith("DELETE", "uploadId").empty());
  const size_t sentBefore = partsSent().size();
  // The cancel stopped the upload before all 20 parts were sent.
  EXPECT_LT(sentBefore, 20u);

  Outcome second;
  client_->resumableUploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
      path, std::nullopt, {}, "bkt", "big", second.completion(), second.progress());
  ASSERT_TRUE(second.wait());
  ASSERT_TRUE(second.success) << (second.error ? second.error->description() : "");
  // Parts sent across both calls add up to exactly 20, so the second call resumed rather than
  // starting over.
  EXPECT_EQ(20u, partsSent().size()) << "no part is sent twice";
  EXPECT_EQ(contentOf(path), service_->object("bkt", "big")->data);
  // A completed upload removes its record from the caches folder.
  EXPECT_FALSE(fileExistsAtPath(record));
  EXPECT_FLOAT_EQ(1.0f, second.fractions().back());
}

}  // namespace
}  // namespace doridoraz
