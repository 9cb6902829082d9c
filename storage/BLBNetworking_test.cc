/*
 * Runs the networking layer against a local storage service, through real and recording HTTP
 * clients, and checks what each request ends with and what the service saw. BLBNetworkingTest adds
 * two helpers to the shared fixture. holdRetries puts a queue on the client that keeps retries
 * until the test runs them, and addFault scripts the service. BLBNetworkingReceiverTest drives one
 * download through each receiver, and the HTTP DNS and callback fixtures swap in an address lookup
 * or a second client. Cases share the service's request count and fault list. So a case clears
 * faults first, then aims a fault at requestCount() + 1, the request it is about to send.
 */
#include "storage/BLBNetworking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/process_stats.h"
#include "platform/thread_description.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/NSDate_BLB.h"
#include "storage/NSMutableData_BLB_CRC.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage_test_support.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Deterministic bytes for a seed. Each byte is the top eight bits of a 32-bit linear congruential
// state after one step. The same size and seed always give the same bytes, so a test can compare a
// download with a fresh call instead of keeping a copy.
std::string patternOf(size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The request types take their in-memory body as a shared pointer to const bytes; this only wraps
// a string that way.
std::shared_ptr<const std::string> sharedBody(std::string bytes) {
  return std::make_shared<const std::string>(std::move(bytes));
}

// The fixture every networking case below shares; its helpers act on the fixture's client_ and
// service_.
class BLBNetworkingTest : public LocalStorageTest {
 protected:
  // Puts a networking layer with held retries on the client; they wait until the test runs them.
  std::shared_ptr<HeldTaskQueue> holdRetries(BLBNetworkingConfiguration configuration = {}) {
    // The queue becomes the retry seam and the HTTP seam is left null. A held retry's delay can be
    // read and the retry run or dropped at a chosen point, instead of after a real wait.
    auto queue = std::make_shared<HeldTaskQueue>();
    client_->setNetworking(BLBNetworking::initWithConfiguration(configuration, BLBNetworkingSeams{nullptr, queue}));
    return queue;
  }

  // onRequest 0 is how the cases below ask for a fault on every request, as the four dropped
  // attempts further down show. A number aims the fault at the request with that count.
  void addFault(LocalStorageFault::Kind kind, size_t onRequest = 0) {
    LocalStorageFault fault;
    fault.kind = kind;
    fault.onRequest = onRequest;
    service_->addFault(fault);
  }
};

// With the check on, an upload compares the CRC-64 of the bytes it sent with the one the service
// answers. A download compares the CRC-64 of the bytes it got.
TEST_F(BLBNetworkingTest, SignedPutThenGetOfOneMebibyteChecksTheCrcBothWays) {
  configuration_->setCrc64Verifiable(true);
  // 1 << 20 is 1,048,576 bytes, enough for the body to cross many chunks each way.
  const std::string data = patternOf(1 << 20);
  const std::string crc = std::to_string(blb_crc64(data));

  BLBPutObjectRequest put;
  put.bucketName = "bkt";
  put.objectKey = "big.bin";
  put.uploadingData = sharedBody(data);
  auto stored = client_->putObject(put);
  ASSERT_TRUE(finishes(stored));
  ASSERT_TRUE(stored.isSucceeded()) << errorOf(stored).description();
  EXPECT_EQ(crc, stored.result()->localCRC64ecma);
  EXPECT_EQ(crc, stored.result()->remoteCRC64ecma);
  const std::optional<LocalStorageObject> object = service_->object("bkt", "big.bin");
  ASSERT_TRUE(object.has_value());
  EXPECT_TRUE(object->data == data);
  EXPECT_EQ(object->eTag, stored.result()->eTag);
  // Request 0 is the PUT; the header shows it went out signed with the local access key.
  EXPECT_TRUE(service_->requests().at(0).header("Authorization").starts_with("BLB LocalAccessKeyId:"));

  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "big.bin";
  auto fetched = client_->getObject(get);
  ASSERT_TRUE(finishes(fetched));
  ASSERT_TRUE(fetched.isSucceeded()) << errorOf(fetched).description();
  ASSERT_NE(nullptr, fetched.result()->downloadedData);
  EXPECT_TRUE(*fetched.result()->downloadedData == data);
  EXPECT_EQ(crc, fetched.result()->localCRC64ecma);
  EXPECT_EQ(crc, fetched.result()->remoteCRC64ecma);
}

// A file of 100 chunks of 1 MiB, 104,857,600 bytes in all, is uploaded while resident memory is
// sampled. The body must be streamed from the file, not loaded whole.
TEST_F(BLBNetworkingTest, FileBodyOfHundredMebibytesUploadsWithFlatMemory) {
  configuration_->setCrc64Verifiable(true);
  ScopedTempDir folder;
  const std::string path = folder.file("body.bin");
  const size_t chunk = 1 << 20;
  const size_t chunks = 100;
  uint64_t crc = 0;
  {
    std::ofstream file(path, std::ios::binary);
    // Each chunk gets its own seed, and the running CRC-64 is carried from chunk to chunk. The
    // result equals the CRC-64 of the whole file without ever holding it.
    for (size_t i = 0; i < chunks; ++i) {
      const std::string piece = patternOf(chunk, static_cast<unsigned>(i));
      crc = ezo_crc64(crc, piece.data(), piece.size());
      file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  Expected<uint64_t> before = readResidentMemoryBytes();
  ASSERT_TRUE(before.ok());
  // The sampling runs in the progress callback on another thread, so peak and sent are atomics.
  // Peak starts at the baseline, so the subtraction below can never wrap below zero.
  std::atomic<uint64_t> peak{*before};
  std::atomic<int64_t> sent{0};
  BLBPutObjectRequest put;
  put.bucketName = "bkt";
  put.objectKey = "file.bin";
  put.uploadingFileURL = "file://" + path;
  put.uploadProgress = [&](int64_t, int64_t total, int64_t) {
    sent = total;
    if (Expected<uint64_t> now = readResidentMemoryBytes(); now.ok() && *now > peak.load()) {
      peak = *now;
    }
  };
  auto stored = client_->putObject(put);
  ASSERT_TRUE(finishes(stored));
  ASSERT_TRUE(stored.isSucceeded()) << errorOf(stored).description();
  EXPECT_EQ(static_cast<int64_t>(chunk * chunks), sent.load());
  // The put's own result has no local CRC for a file body. The completion reads the file through
  // BLBInputStreamHelper and fills it in.
  EXPECT_EQ(std::to_string(crc), stored.result()->localCRC64ecma);  // read from the file after the upload
  EXPECT_EQ(std::to_string(crc), stored.result()->remoteCRC64ecma);
  // 24 << 20 is 25,165,824 bytes, far below the 100 MiB body; holding the body whole would pass
  // it.
  EXPECT_LT(peak.load() - *before, uint64_t{24} << 20) << "memory grew with the body";
  EXPECT_EQ(crc, service_->object("bkt", "file.bin")->crc64);
}

// With the default configuration a dropped connection is retried three times: four requests and
// three calls of the retry callback. The waits double from 200 ms. The final error is a network
// failure whose origin code is the transport's connection-lost one.
TEST_F(BLBNetworkingTest, ConnectionDroppedOnEveryAttemptIsTriedFourTimesWithGrowingWaits) {
  addFault(LocalStorageFault::Kind::kDropConnection);
  int retries = 0;
  BLBPutObjectRequest put;
  put.bucketName = "bkt";
  put.objectKey = "k";
  put.uploadingData = sharedBody("data");
  put.uploadRetryCallback = [&] { ++retries; };
  const Error error = errorOf(client_->putObject(put));
  EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kNetworkFailed)) << error.description();
  EXPECT_EQ(std::to_string(HttpErrorCode::kNetworkConnectionLost), error.userInfo[kBLBOriginErrorCodeKey].asString());
  const std::vector<LocalStorageRequest> requests = service_->requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ(3, retries);
  // Entry i - 1 is the least gap before attempt i + 1. For example, attempts 1 and 2 must be at
  // least 200 ms apart, and attempts 3 and 4 at least 800 ms.
  const Duration expectedGaps[] = {200ms, 400ms, 800ms};
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_GE(requests[i].receivedAt - requests[i - 1].receivedAt, expectedGaps[i - 1]) << "before attempt " << i + 1;
  }
}

// The service's clock runs one hour ahead, so the first signed PUT is refused with 403. The
// completion inserts the skew-fixing interceptor and schedules the retry. The held queue shows
// that retry asked for no wait.
TEST_F(BLBNetworkingTest, ServerClockAnHourAheadIsCorrectedByOneImmediateRetry) {
  std::shared_ptr<HeldTaskQueue> retries = holdRetries();
  service_->setClockOffset(1h);
  BLBPutObjectRequest request;
  request.bucketName = "bkt";
  request.objectKey = "k";
  request.uploadingData = sharedBody("data");
  auto stored = client_->putObject(request);
  ASSERT_TRUE(retries->waitForTask());
  // A delay list of exactly {0ms} means one retry was scheduled, with no backoff.
  EXPECT_EQ(std::vector<Duration>{0ms}, retries->delays()) << "the retry waited";
  ASSERT_TRUE(retries->runOne());
  ASSERT_TRUE(finishes(stored));
  ASSERT_TRUE(stored.isSucceeded()) << errorOf(stored).description();
  const std::vector<LocalStorageRequest> requests = service_->requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(403, requests[0].status);
  EXPECT_EQ(200, requests[1].status);
  // The retry is dated and signed anew, so both Date and Authorization differ from the refused
  // attempt.
  EXPECT_NE(requests[0].header("Date"), requests[1].header("Date"));
  EXPECT_NE(requests[0].header("Authorization"), requests[1].header("Authorization"));
  // The device now knows it is an hour behind; the next request goes out right the first time.
  EXPECT_NEAR(-3600.0, blb_clockSkew(), 2.0);
  ASSERT_TRUE(put("k2", "data"));
  EXPECT_EQ(3u, service_->requestCount());
}

// Each status is answered once through a fault, and the request count grows by exactly one per
// case, so none is retried. The error code is the negated status, e.g. -404.
TEST_F(BLBNetworkingTest, FailureStatusesBecomeServerErrorsWithoutRetry) {
  struct Case {
    int status;
    const char* code;
  };
  // 203 is a failure here, like the 4xx and 5xx ones: the success test in the outcome code takes
  // 200 to 299 but leaves 203 out.
  const Case cases[] = {{203, "NonAuthoritative"}, {404, "NoSuchKey"}, {500, "InternalError"}, {503, "SlowDown"}};
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A fault with onRequest 0 stays for every request. Clearing first keeps one case's answer
    // from reaching the next.
    service_->clearFaults();
    LocalStorageFault fault;
    fault.kind = LocalStorageFault::Kind::kAnswer;
    fault.status = c.status;
    fault.code = c.code;
    service_->addFault(fault);
    BLBGetObjectRequest get;
    get.bucketName = "bkt";
    get.objectKey = "k";
    const Error error = errorOf(client_->getObject(get));
    EXPECT_TRUE(isBLBServerError(error, -c.status)) << error.description();
    EXPECT_EQ(c.code, error.userInfo["Code"].asString());
    EXPECT_EQ(++sent, service_->requestCount());
  }
  service_->clearFaults();
  // No details to parse: an empty body gives no XML dictionary, so the server error carries a null
  // userInfo.
  BLBHeadObjectRequest head;  // a real 404, to a HEAD: no body, no details
  head.bucketName = "bkt";
  head.objectKey = "missing";
  const Error missing = errorOf(client_->headObject(head));
  EXPECT_TRUE(isBLBServerError(missing, -404)) << missing.description();
  EXPECT_TRUE(missing.userInfo.isNull());
  EXPECT_EQ(sent + 1, service_->requestCount());
}

// The fault makes the service name the true CRC-64 plus one. Both directions must then fail with
// the mismatch error, whose message quotes both values.
TEST_F(BLBNetworkingTest, WrongCrcHeaderFailsWithClientError7) {
  configuration_->setCrc64Verifiable(true);
  const std::string data = "hello, crc";
  const std::string crc = std::to_string(blb_crc64(data));
  const std::string wrong = std::to_string(blb_crc64(data) + 1);
  const std::string expected = "crc validation fails(local_crc64ecma: " + crc + ",remote_crc64ecma: " + wrong + ")";
  // Request 1 is the upload. Its local CRC comes from the in-memory body, so it is the true one
  // and the service's is off by one.
  addFault(LocalStorageFault::Kind::kWrongCrc, 1);
  BLBPutObjectRequest upload;
  upload.bucketName = "bkt";
  upload.objectKey = "k";
  upload.uploadingData = sharedBody(data);
  const Error uploaded = errorOf(client_->putObject(upload));
  EXPECT_TRUE(isBLBClientError(uploaded, BLBClientErrorCode::kCrc64Mismatch)) << uploaded.description();
  EXPECT_EQ(expected, messageOf(uploaded));

  // Request 2 is the put() below, request 3 the get, so only the download meets the wrong CRC.
  addFault(LocalStorageFault::Kind::kWrongCrc, 3);
  ASSERT_TRUE(put("k", data));
  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "k";
  const Error downloaded = errorOf(client_->getObject(get));
  EXPECT_TRUE(isBLBClientError(downloaded, BLBClientErrorCode::kCrc64Mismatch)) << downloaded.description();
  EXPECT_EQ(expected, messageOf(downloaded));
  // Three requests in all: the failed upload, the good put and the failed get, with no repeat of
  // the get.
  EXPECT_EQ(3u, service_->requestCount());  // not retried

  BLBGetObjectRequest ranged;  // a range is never checked against the whole object's CRC
  ranged.bucketName = "bkt";
  ranged.objectKey = "k";
  ranged.range = BLBRange(0, 4);
  auto part = client_->getObject(ranged);
  ASSERT_TRUE(finishes(part));
  EXPECT_TRUE(part.isSucceeded()) << errorOf(part).description();
}

// A download over a file that holds something, through the request API and the callback API: the CRC-64 is compared
// before the download takes the file's place, so bytes that fail the check never replace what was there, and no
// temporary file stays. A download with nothing to compare (no check, or a range) takes its place as any other.
TEST_F(BLBNetworkingTest, DownloadWhoseCrcDiffersLeavesTheFileAsItWas) {
  // A 3 MiB object, downloaded over a file that already holds text. Each case decides whether that
  // file must end up replaced.
  const std::string object = patternOf(3 << 20);
  const std::string crc = std::to_string(blb_crc64(object));
  ASSERT_TRUE(put("k", object));
  struct Case {
    const char* name;
    bool verifiable;
    bool wrongCrc;
    bool ranged;
    bool callbackApi;
    bool replaced;
  };
  // The fields after the name are verifiable, wrongCrc, ranged, callbackApi and replaced. Turning
  // the check off or asking for a range makes a wrong CRC harmless, so those cases expect
  // replacement.
  const Case cases[] = {
      {"request API, CRC-64 differs", true, true, false, false, false},
      {"callback API, CRC-64 differs", true, true, false, true, false},
      {"request API, CRC-64 agrees", true, false, false, false, true},
      {"callback API, CRC-64 agrees", true, false, false, true, true},
      {"no check, CRC-64 differs", false, true, false, false, true},
      {"range, CRC-64 differs", true, true, true, false, true},
  };
  ScopedTempDir folder;
  std::vector<std::string> targets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes to a fresh file. targets keeps the names relative to the folder, "object0",
    // "object1" and so on, to compare with the folder's listing at the end of each case.
    const std::string target = folder.file("object" + std::to_string(targets.size()));
    targets.push_back(target.substr(folder.path().size() + 1));
    { std::ofstream(target, std::ios::binary) << "what was there"; }
    configuration_->setCrc64Verifiable(c.verifiable);
    service_->clearFaults();
    if (c.wrongCrc) {
      // Aims the wrong CRC at this case's download only; the clear above drops the previous case's
      // fault.
      addFault(LocalStorageFault::Kind::kWrongCrc, service_->requestCount() + 1);
    }
    std::optional<Error> error;
    if (c.callbackApi) {
      std::promise<std::optional<Error>> completed;
      client_->downloadToFileFromBucket_objectKey_toFile_onCompleted_onProgress(
          "bkt", "k", target,
          [&completed](bool success, std::optional<Error> failure) {
            // The callback API reports success and an optional error; the two must never disagree.
            EXPECT_EQ(success, !failure.has_value());
            completed.set_value(std::move(failure));
          },
          [](float) {});
      std::future<std::optional<Error>> outcome = completed.get_future();
      ASSERT_EQ(std::future_status::ready, outcome.wait_for(kStorageTestDeadline));
      error = outcome.get();
    } else {
      BLBGetObjectRequest get;
      get.bucketName = "bkt";
      get.objectKey = "k";
      get.downloadToFileURL = target;
      if (c.ranged) {
        // BLBRange(0, 1023) is 1,024 bytes, hence substr(0, 1024) in the check below.
        get.range = BLBRange(0, 1023);
      }
      auto fetched = client_->getObject(get);
      ASSERT_TRUE(finishes(fetched));
      if (!fetched.isSucceeded()) {
        error = errorOf(fetched);
      }
    }
    if (c.replaced) {
      EXPECT_FALSE(error.has_value()) << error->description();
      EXPECT_TRUE(fileContents(target) == (c.ranged ? object.substr(0, 1024) : object));
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_TRUE(isBLBClientError(*error, BLBClientErrorCode::kCrc64Mismatch)) << error->description();
      EXPECT_EQ("crc validation fails(local_crc64ecma: " + crc +
                    ",remote_crc64ecma: " + std::to_string(blb_crc64(object) + 1) + ")",
                messageOf(*error));
      EXPECT_TRUE(fileContents(target) == "what was there") << "the file was replaced";
    }
    // Any staging file left by a download, failed or not, would show up as an extra entry.
    EXPECT_EQ(targets, folderEntries(folder.path())) << "no temporary file stays";
  }
}

// Where a download's bytes go: the request's received-data callback (with or without a file named too), memory or a
// file through the request API, memory or a file through the callback API.
enum class Receiver { kReceivedData, kReceivedDataFileNamed, kMemory, kFile, kCallbackApiMemory, kCallbackApiFile };

// What one download gave: its error, the bytes its receiver got (a file's, once the download succeeded) and the number
// of chunks that the received-data callback got.
struct Downloaded {
  // Set only when the download failed; a download that never completed leaves it empty.
  std::optional<Error> error;
  std::string got;
  size_t chunks = 0;
};

// A fixture adding one helper that sends a download to any receiver and collects what arrived.
class BLBNetworkingReceiverTest : public BLBNetworkingTest {
 protected:
  // Downloads key of bucket "bkt" to receiver, with target as the file where one is named.
  Downloaded download(Receiver receiver, const std::string& key, const std::string& target) {
    Downloaded downloaded;
    // Only these two receivers have their bytes read back from the file. The received-data case
    // with a file named still takes its bytes from the callback.
    const bool toFile = receiver == Receiver::kFile || receiver == Receiver::kCallbackApiFile;
    if (receiver == Receiver::kCallbackApiMemory || receiver == Receiver::kCallbackApiFile) {
      // One promise serves both callback APIs; the file variant completes it with null data, since
      // its bytes are read from the file afterwards.
      std::promise<std::pair<BLBData, std::optional<Error>>> completed;
      auto complete = [&completed](BLBData data, std::optional<Error> failure) {
        completed.set_value({std::move(data), std::move(failure)});
      };
      if (toFile) {
        client_->downloadToFileFromBucket_objectKey_toFile_onCompleted_onProgress(
            "bkt", key, target,
            [complete](bool success, std::optional<Error> failure) {
              EXPECT_EQ(success, !failure.has_value());
              complete(nullptr, std::move(failure));
            },
            [](float) {});
      } else {
        client_->downloadToDataFromBucket_objectKey_onCompleted_onProgress("bkt", key, complete, [](float) {});
      }
      std::future<std::pair<BLBData, std::optional<Error>>> outcome = completed.get_future();
      // On timeout the failure is recorded here, and the empty result makes the caller's checks
      // fail too.
      if (outcome.wait_for(kStorageTestDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "the download did not complete";
        return downloaded;
      }
      auto [data, failure] = outcome.get();
      downloaded.error = std::move(failure);
      // Null data becomes an empty string, so an empty object compares equal to "".
      downloaded.got = data ? *data : "";
    } else {
      BLBGetObjectRequest get;
      get.bucketName = "bkt";
      get.objectKey = key;
      if (receiver == Receiver::kReceivedData || receiver == Receiver::kReceivedDataFileNamed) {
        get.onRecieveData = [&downloaded](std::string_view chunk) {
          downloaded.got.append(chunk);
          ++downloaded.chunks;
        };
      }
      // The received-data case with a file named sets both. The test then expects the file
      // untouched, the callback being where the bytes go.
      if (toFile || receiver == Receiver::kReceivedDataFileNamed) {
        get.downloadToFileURL = target;
      }
      auto fetched = client_->getObject(get);
      if (!finishes(fetched)) {
        return downloaded;
      }
      if (!fetched.isSucceeded()) {
        downloaded.error = errorOf(fetched);
      } else if (receiver == Receiver::kMemory && fetched.result()->downloadedData) {
        downloaded.got = *fetched.result()->downloadedData;  // none for an empty object
      }
    }
    // A file is read only after success. On failure got stays empty, and the caller checks the
    // file's old text itself.
    if (toFile && !downloaded.error) {
      downloaded.got = fileContents(target);
    }
    return downloaded;
  }
};

// A download is checked against the CRC-64 of the bytes that its receiver got. A sound object passes, the empty one
// (whose CRC-64 is 0) and one that comes in many chunks among them; an answer whose service names another CRC-64
// fails with client error 7, and a file keeps what it held. A file named beside the received-data callback is not
// written. A range has nothing to compare.
TEST_F(BLBNetworkingReceiverTest, DownloadIsCheckedAgainstTheBytesItsReceiverGot) {
  const std::pair<const char*, Receiver> receivers[] = {
      {"received-data callback", Receiver::kReceivedData},
      {"received-data callback, a file named too", Receiver::kReceivedDataFileNamed},
      {"request API, to memory", Receiver::kMemory},
      {"request API, to a file", Receiver::kFile},
      {"callback API, to memory", Receiver::kCallbackApiMemory},
      {"callback API, to a file", Receiver::kCallbackApiFile},
  };
  // Three objects, six receivers and two CRC cases give 36 downloads, all against objects stored
  // once up front.
  const std::pair<const char*, std::string> objects[] = {{"empty", ""}, {"one", "x"}, {"mebibyte", patternOf(1 << 20)}};
  configuration_->setCrc64Verifiable(true);
  for (const auto& [key, bytes] : objects) {
    ASSERT_TRUE(put(key, bytes));
  }
  ScopedTempDir folder;
  const std::string target = folder.file("object");
  for (const auto& [key, bytes] : objects) {
    const uint64_t crc = blb_crc64(bytes);
    for (const auto& [receiverName, receiver] : receivers) {
      for (const bool wrongCrc : {false, true}) {
        SCOPED_TRACE(std::string(key) + ", " + receiverName + (wrongCrc ? ", CRC-64 differs" : ", CRC-64 agrees"));
        { std::ofstream(target, std::ios::binary | std::ios::trunc) << "what was there"; }
        service_->clearFaults();
        if (wrongCrc) {
          addFault(LocalStorageFault::Kind::kWrongCrc, service_->requestCount() + 1);
        }
        const Downloaded downloaded = download(receiver, key, target);
        if (wrongCrc) {
          ASSERT_TRUE(downloaded.error.has_value());
          EXPECT_TRUE(isBLBClientError(*downloaded.error, BLBClientErrorCode::kCrc64Mismatch))
              << downloaded.error->description();
          // The fault names the true CRC-64 plus one. For the empty object that is 0 and 1.
          EXPECT_EQ("crc validation fails(local_crc64ecma: " + std::to_string(crc) +
                        ",remote_crc64ecma: " + std::to_string(crc + 1) + ")",
                    messageOf(*downloaded.error));
          EXPECT_EQ("what was there", fileContents(target));
          continue;
        }
        EXPECT_FALSE(downloaded.error.has_value()) << downloaded.error->description();
        EXPECT_TRUE(downloaded.got == bytes);
        // Only the received-data callback counts chunks. A mebibyte arriving as one chunk would
        // not show the per-chunk CRC update.
        if (receiver == Receiver::kReceivedData && bytes.size() == (1u << 20)) {
          EXPECT_GT(downloaded.chunks, 1u) << "the body came in one chunk";
        }
        // Receivers that are not files, the received-data case with a file named among them, must
        // leave the target untouched.
        if (receiver != Receiver::kFile && receiver != Receiver::kCallbackApiFile) {
          EXPECT_EQ("what was there", fileContents(target));
        }
      }
    }
  }

  // A ranged download to the callback meets a wrong CRC yet succeeds, since a request with a Range
  // header is left out of the check.
  SCOPED_TRACE("a range to the received-data callback");
  service_->clearFaults();
  addFault(LocalStorageFault::Kind::kWrongCrc, service_->requestCount() + 1);
  std::string got;
  BLBGetObjectRequest ranged;
  ranged.bucketName = "bkt";
  ranged.objectKey = "mebibyte";
  ranged.range = BLBRange(0, 1023);
  ranged.onRecieveData = [&](std::string_view chunk) { got.append(chunk); };
  auto part = client_->getObject(ranged);
  ASSERT_TRUE(finishes(part));
  EXPECT_TRUE(part.isSucceeded()) << errorOf(part).description();
  EXPECT_TRUE(got == patternOf(1 << 20).substr(0, 1024));
}

// An application callback that throws (the upload or download progress, the received data's, the retry callback)
// ends its transfer with client error 9 and what it threw, unretried and without being called again; the process and
// the client's other transfers go on.
TEST_F(BLBNetworkingTest, CallbackThatThrowsEndsItsTransferWithClientError9) {
  enum class Callback {
    kDataUploadProgress,
    kFileUploadProgress,
    kDownloadProgress,
    kFileDownloadProgress,
    kReceivedData,
    kRetry
  };
  struct Case {
    const char* name;
    Callback callback;
    // An int thrown, not a standard exception, carries no message, so the error reads "unknown
    // exception".
    bool standardException;  // else an int
  };
  const Case cases[] = {
      {"progress of an upload from memory", Callback::kDataUploadProgress, true},
      {"progress of an upload from a file", Callback::kFileUploadProgress, true},
      {"progress of a download to memory", Callback::kDownloadProgress, true},
      {"progress of a download to a file", Callback::kFileDownloadProgress, false},
      {"received data", Callback::kReceivedData, true},
      {"retry callback", Callback::kRetry, false},
  };
  // A 2 MiB body makes each progress callback fire during the transfer and not only at its end.
  const std::string object = patternOf(2 << 20);
  ASSERT_TRUE(put("k", object));
  // Seed 3 makes "other" differ from "k", so a mix-up between the two transfers would show.
  ASSERT_TRUE(put("other", patternOf(1 << 20, 3)));
  ScopedTempDir folder;
  const std::string bodyFile = folder.file("body.bin");
  { std::ofstream(bodyFile, std::ios::binary) << object; }
  const std::string target = folder.file("target.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(target, std::ios::binary | std::ios::trunc) << "what was there"; }
    service_->clearFaults();
    // The counter is shared through a pointer because each callback takes its own copy of thrower.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto thrower = [calls, standard = c.standardException] {
      ++*calls;
      if (standard) {
        throw std::runtime_error("refused by the host");
      }
      throw 7;
    };
    // Requests counted before this case, so the attempts loop below looks only at this case's
    // requests.
    const size_t before = service_->requestCount();

    // Another transfer of the same client runs meanwhile.
    BLBGetObjectRequest other;
    other.bucketName = "bkt";
    other.objectKey = "other";
    auto otherFetched = client_->getObject(other);

    std::optional<Error> error;
    // The retry callback belongs to uploads, so that case sends a PUT as well.
    const bool upload = c.callback == Callback::kDataUploadProgress || c.callback == Callback::kFileUploadProgress ||
                        c.callback == Callback::kRetry;
    if (upload) {
      BLBPutObjectRequest put;
      put.bucketName = "bkt";
      put.objectKey = "thrown";
      if (c.callback == Callback::kFileUploadProgress) {
        put.uploadingFileURL = "file://" + bodyFile;
      } else {
        put.uploadingData = sharedBody(object);
      }
      if (c.callback == Callback::kRetry) {
        // Drops just the first PUT. That attempt still reaches the service's log, and the retry
        // calls the throwing callback.
        LocalStorageFault dropped;
        dropped.kind = LocalStorageFault::Kind::kDropConnection;
        dropped.whenMethod = "PUT";
        dropped.times = 1;
        service_->addFault(dropped);
        put.uploadRetryCallback = thrower;
      } else {
        put.uploadProgress = [thrower](int64_t, int64_t, int64_t) { thrower(); };
      }
      error = errorOf(client_->putObject(put));
    } else {
      BLBGetObjectRequest get;
      get.bucketName = "bkt";
      get.objectKey = "k";
      if (c.callback == Callback::kReceivedData) {
        get.onRecieveData = [thrower](std::string_view) { thrower(); };
      } else {
        get.downloadProgress = [thrower](int64_t, int64_t, int64_t) { thrower(); };
      }
      if (c.callback == Callback::kFileDownloadProgress) {
        get.downloadToFileURL = target;
      }
      error = errorOf(client_->getObject(get));
    }
    ASSERT_TRUE(error.has_value());
    // Either kind of throw ends as the exception-caught client error, prefixed "Catch exception -
    // ".
    EXPECT_TRUE(isBLBClientError(*error, BLBClientErrorCode::kExceptionCaught)) << error->description();
    EXPECT_EQ(c.standardException ? "Catch exception - refused by the host" : "Catch exception - unknown exception",
              messageOf(*error));
    EXPECT_EQ(1, calls->load()) << "not called again once it threw";
    size_t attempts = 0;
    const std::vector<LocalStorageRequest> all = service_->requests();
    // Counts requests for this case's key since it began. In the retry case the dropped attempt is
    // the one allowed; a second would mean the throw was retried.
    for (size_t i = before; i < all.size(); ++i) {
      attempts += all[i].key == (upload ? "thrown" : "k") ? 1 : 0;
    }
    EXPECT_LE(attempts, 1u) << "not retried";
    // Only the file-download case could touch the target; the others check it stays as written
    // above.
    EXPECT_TRUE(fileContents(target) == "what was there") << "the file was replaced";

    ASSERT_TRUE(finishes(otherFetched));
    ASSERT_TRUE(otherFetched.isSucceeded()) << errorOf(otherFetched).description();
    EXPECT_TRUE(*otherFetched.result()->downloadedData == patternOf(1 << 20, 3));
  }
  EXPECT_TRUE(put("after", "the process goes on"));
}

TEST_F(BLBNetworkingTest, CancelMidTransferEndsWithClientError5AndSendsNothingMore) {
  // Request 1 stores the object; the stalled body is aimed at request 2, the get.
  ASSERT_TRUE(put("k", patternOf(1 << 20)));
  LocalStorageFault slow;
  slow.kind = LocalStorageFault::Kind::kSlowBody;
  // An hour's pause means the transfer can end in time only through the cancel.
  slow.pause = 1h;
  slow.onRequest = 2;
  service_->addFault(slow);
  std::promise<void> firstBytes;
  std::atomic<bool> reported{false};
  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "k";
  get.downloadProgress = [&](int64_t, int64_t, int64_t) {
    // exchange sets the promise once; a second set_value on a promise would throw.
    if (!reported.exchange(true)) {
      firstBytes.set_value();
    }
  };
  auto fetched = client_->getObject(get);
  ASSERT_EQ(std::future_status::ready, firstBytes.get_future().wait_for(kStorageTestDeadline));
  get.cancel();
  const Error error = errorOf(fetched);
  EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kCancelled)) << error.description();
  // Two requests mean the cancel sent nothing more, not even a retry.
  EXPECT_EQ(2u, service_->requestCount());
}

// The first attempt is dropped, and its retry is held with a 200 ms delay. Cancelling before the
// held retry runs ends the put with no second request and no retry callback.
TEST_F(BLBNetworkingTest, CancelDuringTheRetryWaitEndsWithClientError5WithoutAnotherAttempt) {
  std::shared_ptr<HeldTaskQueue> retries = holdRetries();
  addFault(LocalStorageFault::Kind::kDropConnection);
  int retryCallbacks = 0;
  BLBPutObjectRequest put;
  put.bucketName = "bkt";
  put.objectKey = "k";
  put.uploadingData = sharedBody("data");
  put.uploadRetryCallback = [&] { ++retryCallbacks; };
  auto stored = client_->putObject(put);
  ASSERT_TRUE(retries->waitForTask());
  EXPECT_EQ(std::vector<Duration>{200ms}, retries->delays());
  put.cancel();
  // Running the held retry after the cancel is what ends the task; the cancel alone leaves it
  // waiting in the queue.
  ASSERT_TRUE(retries->runOne());
  const Error error = errorOf(stored);
  EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kCancelled)) << error.description();
  // Unlike a cancel mid-transfer, no transport error stands behind this one, so userInfo stays
  // null.
  EXPECT_TRUE(error.userInfo.isNull());
  EXPECT_EQ(1u, service_->requestCount());
  EXPECT_EQ(0, retryCallbacks);
}

TEST_F(BLBNetworkingTest, CancelBeforeSendingSendsNothing) {
  BLBPutObjectRequest put;
  put.bucketName = "bkt";
  put.objectKey = "k";
  put.uploadingData = sharedBody("data");
  // Cancelled before putObject is called, so no request is ever built or sent.
  put.cancel();
  const Error error = errorOf(client_->putObject(put));
  EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kCancelled)) << error.description();
  EXPECT_TRUE(error.userInfo.isNull());
  EXPECT_EQ(0u, service_->requestCount());
}

TEST_F(BLBNetworkingTest, ChunkThatCannotBeWrittenFailsWithTheWritersMessage) {
  // The retry count is set to 0 and a new client is built on the configuration, so the failed
  // write ends the get at once.
  configuration_->setMaxRetryCount(0);
  client_ = std::make_unique<BLBClient>(service_->endpoint(), provider(), configuration_);
  ASSERT_TRUE(put("k", "data"));
  ScopedTempDir folder;
  // A regular file where the download expects a folder, so creating "plain/into" must fail.
  std::ofstream(folder.file("plain")) << "a file, not a folder";
  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "k";
  get.downloadToFileURL = folder.file("plain") + "/into/k";
  const Error error = errorOf(client_->getObject(get));
  EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kNetworkFailed)) << error.description();
  EXPECT_EQ("Can't create dir at " + folder.file("plain") + "/into", messageOf(error));
  // The parser's refusal ends the transfer as cancelled with its message kept. Hence the cancelled
  // origin code under a network-failure error.
  EXPECT_EQ(std::to_string(HttpErrorCode::kCancelled), error.userInfo[kBLBOriginErrorCodeKey].asString());
}

TEST_F(BLBNetworkingTest, DestroyingTheClientCancelsItsTransfers) {
  ASSERT_TRUE(put("k", patternOf(1 << 20)));
  LocalStorageFault slow;
  slow.kind = LocalStorageFault::Kind::kSlowBody;
  slow.pause = 1h;
  slow.onRequest = 2;
  service_->addFault(slow);
  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "k";
  auto fetched = client_->getObject(get);
  // Waits until the stalled get is at the service; destroying the client then must end it as
  // cancelled without another request.
  ASSERT_TRUE(service_->waitForRequests(2, kStorageTestDeadline));
  client_.reset();
  const Error error = errorOf(fetched);
  EXPECT_TRUE(isBLBClientError(error, BLBClientErrorCode::kCancelled)) << error.description();
  EXPECT_EQ(2u, service_->requestCount());
}

TEST_F(BLBNetworkingTest, SkewIsMeasuredWhenTheAnswersHeadArrivesNotWhenItsBodyEnds) {
  // 256 KiB, with the body stalled 2.5 s after its head so a late measurement would show.
  ASSERT_TRUE(put("k", patternOf(256 * 1024)));
  LocalStorageFault slow;
  slow.kind = LocalStorageFault::Kind::kSlowBody;
  slow.pause = std::chrono::milliseconds(2500);
  slow.onRequest = 2;
  service_->addFault(slow);
  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "k";
  auto fetched = client_->getObject(get);
  ASSERT_TRUE(finishes(fetched));
  ASSERT_TRUE(fetched.isSucceeded()) << errorOf(fetched).description();
  // The Date is whole seconds: measured at the head the skew is under a second; at the end it would be over two.
  EXPECT_GE(blb_clockSkew(), 0.0);
  // The bound of 1.5 s sits between the under-a-second skew at the head and the over-two-seconds
  // one at the end.
  EXPECT_LT(blb_clockSkew(), 1.5);
}

TEST_F(BLBNetworkingTest, AnswerWithoutDateLeavesTheSkewAsItWas) {
  // Without a Date header the completion only logs; the skew set before must survive.
  blb_setClockSkew(12.0);
  addFault(LocalStorageFault::Kind::kNoDate);
  ASSERT_TRUE(put("k", "data"));
  EXPECT_DOUBLE_EQ(12.0, blb_clockSkew());
}

// Records what it is asked to send, runs what the test gives it while it sends, and answers 200 at once. It hands
// out no handle for its exchanges.
class RecordingHttpClient final : public HttpClient {
 public:
  // The completion is called inside send, before it returns, and no handle is returned. This is
  // the case the networking layer must handle when it is ended mid-send.
  std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion) override {
    requests.push_back(request);
    if (duringSend) {
      duringSend();
    }
    // The Date comes from the skew-corrected clock, so the skew this answer sets is about zero.
    completion(HttpResponse{200, {{"Date", blb_asStringValue(blb_clockSkewFixedDate())}}, ""});
    return nullptr;
  }
  std::vector<HttpRequest> requests;
  std::function<void()> duringSend;
};

TEST_F(BLBNetworkingTest, NetworkingEndedWhileAClientWithoutHandlesSendsEndsTheRequestCleanly) {
  auto http = std::make_shared<RecordingHttpClient>();
  std::shared_ptr<BLBNetworking> networking =
      BLBNetworking::initWithConfiguration(BLBNetworkingConfiguration{}, BLBNetworkingSeams{http, nullptr});
  // A weak pointer, because the lambda lives in the HTTP client that networking holds; a shared
  // one would make them keep each other alive.
  http->duringSend = [weak = std::weak_ptr<BLBNetworking>(networking)] {
    if (std::shared_ptr<BLBNetworking> alive = weak.lock()) {
      alive->invalidateAndCancel();
    }
  };
  client_->setNetworking(networking);
  BLBPutObjectRequest request;
  request.bucketName = "bkt";
  request.objectKey = "k";
  request.uploadingData = std::make_shared<const std::string>("data");
  auto task = client_->putObject(request);
  // Passes if the task ends at all once networking is invalidated inside send.
  EXPECT_TRUE(finishes(task));
}

TEST_F(BLBNetworkingTest, TransfersAreBoundedByTheConfiguredTimeOutsAndUseTheProxy) {
  struct Case {
    double request;
    double resource;
    Duration idle;
    Duration total;
  };
  // The request timeout sets both the idle and connect timeouts, the resource timeout the total.
  // 0.5 gives 500 ms and 30 s; 0.0 and -1.0 fall back to 60 s and 604,800 s.
  const Case cases[] = {{15.0, 604800.0, 15s, 604800s}, {0.5, 30.0, 500ms, 30s}, {0.0, -1.0, 60s, 604800s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // A fresh recording client per case, so requests[0] is this case's put and not an earlier
    // one's.
    auto http = std::make_shared<RecordingHttpClient>();
    BLBNetworkingConfiguration configuration;
    configuration.timeoutIntervalForRequest = c.request;
    configuration.timeoutIntervalForResource = c.resource;
    configuration.proxyHost = "proxy.local";
    configuration.proxyPort = 3128;
    client_->setNetworking(BLBNetworking::initWithConfiguration(configuration, BLBNetworkingSeams{http, nullptr}));
    ASSERT_TRUE(put("k", "data"));
    ASSERT_EQ(1u, http->requests.size());
    const HttpRequest& sent = http->requests[0];
    EXPECT_EQ(c.idle, sent.idleTimeout);
    EXPECT_EQ(c.idle, sent.connectTimeout);
    EXPECT_EQ(c.total, sent.timeout);
    ASSERT_TRUE(sent.proxy.has_value());
    EXPECT_EQ("proxy.local", sent.proxy->host);
    EXPECT_EQ(3128, sent.proxy->port);
  }
}

// The service's own host name does not resolve: requests reach it only through the address of an HTTP DNS answer.
class BLBNetworkingHttpdnsTest : public BLBNetworkingTest {
 protected:
  class Httpdns final : public BLBHttpdnsLookup {
   public:
    std::optional<std::string> asynGetIpByHost(const std::string& host) override {
      hosts.push_back(host);
      return "127.0.0.1";
    }
    std::vector<std::string> hosts;
  };

  void SetUp() override {
    BLBNetworkingTest::SetUp();
    BLBUtil::setHttpdnsLookup(httpdns_);
    BLBUtil::setIpv4AddressAdapter(std::make_shared<DualStackAddressAdapter>());
  }
  void TearDown() override {
    BLBUtil::setIpv4AddressAdapter(nullptr);
    BLBNetworkingTest::TearDown();
  }
  // Names under ".invalid" never resolve, so a request reaching the service proves it used the
  // lookup's address.
  std::string serviceDomain() const override { return ".blb.invalid"; }
  LocalStorageServiceOptions serviceOptions() const override {
    LocalStorageServiceOptions options = BLBNetworkingTest::serviceOptions();
    options.serviceHost = "store.blb.invalid";
    return options;
  }

  std::shared_ptr<Httpdns> httpdns_ = std::make_shared<Httpdns>();
};

TEST_F(BLBNetworkingHttpdnsTest, AddressFromHttpdnsCarriesTheRequestForTheHostName) {
  ASSERT_TRUE(put("k", "data"));
  // The lookup is asked for the bucket's own host, the bucket name before the service host, and
  // only once for the put.
  EXPECT_EQ(std::vector<std::string>{"bkt.store.blb.invalid"}, httpdns_->hosts);
  const LocalStorageRequest request = service_->requests().at(0);
  // Sent to the address, the request still names the bucket's host and the service's port in Host,
  // so signing and routing see the name.
  EXPECT_EQ("bkt.store.blb.invalid:" + std::to_string(service_->port()), request.header("Host"));
  EXPECT_EQ("/k", request.target);
  EXPECT_TRUE(service_->object("bkt", "k").has_value());
}

// Where the application's callbacks of a transfer run, and what they may do there: block, or wait for another
// request of the same client, without holding up any transfer but their own.
class BLBNetworkingCallbacksTest : public LocalStorageTest {
 protected:
  // A second client of the same service, with a configuration of its own.
  std::unique_ptr<BLBClient> otherClient() {
    // Its own configuration, so nothing the test sets on client_'s configuration reaches this
    // client.
    return std::make_unique<BLBClient>(service_->endpoint(), provider(), std::make_shared<BLBClientConfiguration>());
  }

  AsyncTask<std::shared_ptr<BLBGetObjectResult>> get(BLBClient& client, const std::string& key,
                                                     BLBNetworkingProgressBlock progress = nullptr) {
    BLBGetObjectRequest request;
    request.bucketName = "bkt";
    request.objectKey = key;
    request.downloadProgress = std::move(progress);
    return client.getObject(request);
  }
};

TEST_F(BLBNetworkingCallbacksTest, BlockedProgressCallbackHoldsUpOnlyItsOwnTransfer) {
  // 4 MiB, so the first progress report comes well before the body ends and the block holds the
  // transfer in mid-body.
  ASSERT_TRUE(put("large", patternOf(4 << 20)));
  ASSERT_TRUE(put("small", "small object"));
  ThreadSignal callbackBlocked;
  ThreadSignal released;
  std::atomic<bool> callbackWentOn{false};
  std::atomic<int> reports{0};
  auto blocked = get(*client_, "large", [&](int64_t, int64_t, int64_t) {
    // Only the first report blocks; fetch_add returns the count before this call, 0 only once.
    if (reports.fetch_add(1) == 0) {
      callbackBlocked.notify();
      released.wait();
      callbackWentOn = true;
    }
  });
  ASSERT_TRUE(callbackBlocked.wait());

  std::unique_ptr<BLBClient> other = otherClient();
  auto small = get(*other, "small");
  ASSERT_TRUE(finishes(small));
  // Still false means the other client's get finished while the callback was blocked.
  EXPECT_FALSE(callbackWentOn.load()) << "the other client's request waited for the blocked callback";
  ASSERT_TRUE(small.isSucceeded()) << errorOf(small).description();
  EXPECT_EQ("small object", *small.result()->downloadedData);

  released.notify();
  ASSERT_TRUE(finishes(blocked));
  ASSERT_TRUE(blocked.isSucceeded()) << errorOf(blocked).description();
  EXPECT_TRUE(*blocked.result()->downloadedData == patternOf(4 << 20));
}

TEST_F(BLBNetworkingCallbacksTest, ProgressCallbackMayWaitForARequestOfItsOwnClient) {
  ASSERT_TRUE(put("k", "some data"));
  ASSERT_TRUE(put("there", "x"));
  std::mutex mu;
  std::vector<std::string> answers;  // guarded by mu
  // The callback runs two synchronous existence checks on the client whose transfer it belongs to.
  auto task = get(*client_, "k", [&](int64_t, int64_t, int64_t) {
    std::optional<Error> error;
    const bool there = client_->doesObjectExistInBucket_objectKey_error("bkt", "there", &error);
    const bool missing = client_->doesObjectExistInBucket_objectKey_error("bkt", "missing", &error);
    std::lock_guard<std::mutex> lock(mu);
    answers.push_back(std::string(there ? "there" : "-") + " " + (missing ? "missing" : "-") + " " +
                      (error ? error->description() : ""));
  });
  ASSERT_TRUE(finishes(task));
  ASSERT_TRUE(task.isSucceeded()) << errorOf(task).description();
  std::lock_guard<std::mutex> lock(mu);
  // One entry means progress was reported once for the 9-byte body. "there - " means the existing
  // key was found, the missing one was not, and the lookup set no error.
  EXPECT_EQ(std::vector<std::string>{"there - "}, answers);
}

// Every application callback of a transfer runs on the networking layer's callback queue, and the callbacks of one
// transfer never overlap.
TEST_F(BLBNetworkingCallbacksTest, ApplicationCallbacksRunOneAtATimeOnTheCallbackQueue) {
  const std::string data = patternOf(3 << 20);
  ThreadTrace places;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // running counts callbacks inside record. fetch_add returning non-zero means another callback
  // was already inside, which marks an overlap.
  auto record = [&](const char* what) {
    overlapped = overlapped || running.fetch_add(1) != 0;
    // The current thread's description must end with the callback queue's name; any other thread
    // is recorded as "elsewhere".
    const bool onCallbackQueue = currentThreadDescription().ends_with(", name = blb.callbacks}");
    places.add(std::string(what) + (onCallbackQueue ? " on the callback queue" : " elsewhere"));
    running.fetch_sub(1);
  };
  BLBPutObjectRequest put;
  put.bucketName = "bkt";
  put.objectKey = "k";
  put.uploadingData = std::make_shared<const std::string>(data);
  put.uploadProgress = [&](int64_t, int64_t, int64_t) { record("upload progress"); };
  auto stored = client_->putObject(put);
  ASSERT_TRUE(finishes(stored));
  ASSERT_TRUE(stored.isSucceeded()) << errorOf(stored).description();

  std::string received;
  BLBGetObjectRequest get;
  get.bucketName = "bkt";
  get.objectKey = "k";
  get.downloadProgress = [&](int64_t, int64_t, int64_t) { record("download progress"); };
  get.onRecieveData = [&](std::string_view chunk) {
    record("receive");
    received.append(chunk);
  };
  auto fetched = client_->getObject(get);
  ASSERT_TRUE(finishes(fetched));
  ASSERT_TRUE(fetched.isSucceeded()) << errorOf(fetched).description();
  EXPECT_TRUE(received == data);

  // Any callback run elsewhere would add an "elsewhere" entry, so the set would no longer match
  // the three expected places.
  std::set<std::string> distinct;
  for (const std::string& place : places.entries()) {
    distinct.insert(place);
  }
  EXPECT_EQ((std::set<std::string>{"download progress on the callback queue", "receive on the callback queue",
                                   "upload progress on the callback queue"}),
            distinct);
  EXPECT_FALSE(overlapped.load());
}

}  // namespace
}  // namespace doridoraz
