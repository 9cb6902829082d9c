#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <future>
#include <set>
#include <tuple>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "platform/leftover_files.h"
#include "platform/property_list.h"
#include "storage/BLBClient.h"
#include "storage/blb_file_reader.h"
#include "storage/blb_resumable_record.h"
#include "testing/child_program.h"
#include "testing/data_root_folder.h"
#include "testing/storage/whole_file_upload_test_support.h"

namespace doridoraz {
namespace {

using UploadTask = AsyncTask<std::shared_ptr<BLBResumableUploadResult>>;

class BLBClientResumableRecordTest : public WholeFileUploadTest {
 protected:
  // A resumable upload of the file at path whose part 3 the service refuses: it fails and, as the request keeps its
  // upload on failure, leaves its record and part infos for a later run. The upload id.
  std::string interruptedUpload(const std::string& path, bool sequential = false) {
    failPartOnce(3);
    std::shared_ptr<BLBResumableUploadRequest> first = request(path);
    first->deleteUploadIdOnCancelling = false;
    UploadTask task = sequential ? client_->sequentialMultipartUpload(first) : client_->resumableUpload(first);
    const Error error = errorOf(task);
    EXPECT_TRUE(isBLBServerError(error, -400)) << error.description();
    EXPECT_TRUE(requestsWith("DELETE", "uploadId").empty()) << "the upload is kept for a later run";
    EXPECT_TRUE(first->uploadId.has_value());
    return first->uploadId.value_or("");
  }

  std::shared_ptr<BLBResumableUploadRequest> keepingRequest(const std::string& path) {
    std::shared_ptr<BLBResumableUploadRequest> made = request(path);
    made->deleteUploadIdOnCancelling = false;
    return made;
  }

  // A resumable upload of the file at path, in a process of its own with this test's data root and record folder,
  // stopped at moment (see the child program) and kept there; its upload id goes to uploadId. A data root serves one
  // process at a time: while the child lives, this process (the host's next run) keeps its own files in a folder of
  // its own, and takes the data root again with takeRootBack() once the child has ended.
  std::unique_ptr<ChildProgram> pausedUpload(const std::string& path, uint64_t partSize, const std::string& moment,
                                             std::string& uploadId) {
    root_ = dataRoot();
    setDataRoot(meanwhile_.path());
    auto child =
        std::make_unique<ChildProgram>(buildProgramPath("storage/BLBClient_ResumableRecord_test_child"),
                                       std::vector<std::string>{service_->endpoint(), root_, records_.path(), path,
                                                                std::to_string(partSize), moment});
    const std::optional<std::string> paused = child->lineStartingWith("paused ");
    EXPECT_TRUE(paused.has_value()) << (child->seen().empty() ? "" : child->seen().back());
    uploadId = paused ? paused->substr(7) : "";
    EXPECT_FALSE(uploadId.empty());
    return child;
  }

  // The data root again, once the child of pausedUpload() has ended.
  void takeRootBack() { setDataRoot(root_); }

  // The files of the part-info folder (folder, that of the data root in use when none) that belong to uploadId: its
  // part-info file and the temporary files of its writes.
  static std::vector<std::string> partInfosFilesOf(const std::string& uploadId, std::string folder = "") {
    const std::string name = blb_partInfosFileName(uploadId);
    std::vector<std::string> found;
    for (const std::string& entry : folderEntries(folder.empty() ? blb_partInfosFolder() : folder)) {
      if (entry == name || entry.starts_with("." + name + ".tmp-")) {
        found.push_back(entry);
      }
    }
    return found;
  }

  // Uploads a file of its own under another key, to the end.
  void uploadAnother(unsigned seed) {
    UploadTask task =
        client_->resumableUpload(request(writeFile("another" + std::to_string(seed), 300000, seed), 262144, "other"));
    ASSERT_TRUE(finishes(task));
    ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
  }

  // The data root that the child of pausedUpload() holds, and this process's folder while it does.
  std::string root_;
  ScopedTempDir meanwhile_;
};

TEST_F(BLBClientResumableRecordTest, SecondRunListsThePartsAndSendsOnlyTheMissingOne) {
  const std::string path = writeFile("f", 786433);
  const std::string uploadId = interruptedUpload(path);
  const std::string record = recordPath(path, 262144);
  ASSERT_TRUE(isRegularFile(record));
  EXPECT_EQ(uploadId, *readWholeFile(record));
  const std::string partInfos = blb_partInfosFilePath(uploadId);
  ASSERT_TRUE(isRegularFile(partInfos));
  EXPECT_EQ(3u, readPropertyListDictionary(partInfos).size()) << "parts 1, 2 and 4";
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), partsSent());
  progress_.clear();

  // The same content under another name meets the same record.
  const std::string copy = files_.file("copy");
  ASSERT_TRUE(writeFileAtomically(copy, contentOf(path)).ok());
  std::shared_ptr<BLBResumableUploadRequest> second = request(copy);
  UploadTask task = client_->resumableUpload(second);
  ASSERT_TRUE(finishes(task));
  ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();

  EXPECT_EQ(uploadId, second->uploadId);
  EXPECT_EQ(1u, requestsWith("GET", "uploadId").size()) << "one listing";
  EXPECT_EQ((std::vector<int>{1, 2, 3, 3, 4}), partsSent()) << "only part 3 again";
  const std::vector<Progress> reported = progress();
  ASSERT_EQ(2u, reported.size());
  EXPECT_EQ(Progress(0, 524289, 786433), reported[0]);
  EXPECT_EQ(Progress(262144, 786433, 786433), reported[1]);
  EXPECT_EQ(contentOf(path), service_->object("bkt", "big")->data);
  EXPECT_FALSE(fileExistsAtPath(record));
  EXPECT_FALSE(fileExistsAtPath(partInfos));
}

TEST_F(BLBClientResumableRecordTest, SequentialUploadResumesFromItsOwnRecord) {
  const std::string path = writeFile("f", 786433);
  const std::string uploadId = interruptedUpload(path, true);
  EXPECT_TRUE(isRegularFile(recordPath(path, 262144, true)));
  EXPECT_FALSE(isRegularFile(recordPath(path, 262144, false)));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), partsSent()) << "the sequential road stops at the failed part";

  UploadTask task = client_->sequentialMultipartUpload(request(path));
  ASSERT_TRUE(finishes(task));
  ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
  EXPECT_EQ((std::vector<int>{1, 2, 3, 3, 4}), partsSent());
  EXPECT_EQ(contentOf(path), service_->object("bkt", "big")->data);
  EXPECT_FALSE(fileExistsAtPath(recordPath(path, 262144, true)));
}

// The service no longer knows the recorded upload: the run starts over and writes the new id into the same record.
TEST_F(BLBClientResumableRecordTest, ListingAnsweredWith404StartsOverUnderANewIdInTheSameRecord) {
  const std::string path = writeFile("f", 786433);
  const std::string oldId = interruptedUpload(path);
  BLBAbortMultipartUploadRequest abort;
  abort.bucketName = "bkt";
  abort.objectKey = "big";
  abort.uploadId = oldId;
  ASSERT_TRUE(finishes(client_->abortMultipartUpload(abort)));
  ASSERT_TRUE(service_->uploadIds("bkt").empty());

  // The completion is refused once, so that the record stays to be read.
  service_->clearFaults();
  const size_t before = service_->requestCount();
  std::shared_ptr<BLBResumableUploadRequest> second = keepingRequest(path);
  second->uploadProgress = [this](int64_t, int64_t total, int64_t expected) {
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
  EXPECT_TRUE(isBLBServerError(errorOf(client_->resumableUpload(second)), -400));
  ASSERT_TRUE(second->uploadId.has_value());
  EXPECT_NE(oldId, *second->uploadId);
  const std::vector<LocalStorageRequest> all = service_->requests();
  ASSERT_GT(all.size(), before);
  EXPECT_EQ("GET", all[before].method);
  EXPECT_EQ(404, all[before].status) << "the listing of the old id";
  EXPECT_EQ(*second->uploadId, *readWholeFile(recordPath(path, 262144))) << "the same record holds the new id";
  EXPECT_FALSE(fileExistsAtPath(blb_partInfosFilePath(oldId))) << "nothing names the old id's part infos any more";

  UploadTask third = client_->resumableUpload(request(path));
  ASSERT_TRUE(finishes(third));
  ASSERT_TRUE(third.isSucceeded()) << blbErrorOfFailedTask(third).description();
  EXPECT_EQ(contentOf(path), service_->object("bkt", "big")->data);
  EXPECT_FALSE(fileExistsAtPath(recordPath(path, 262144)));
}

TEST_F(BLBClientResumableRecordTest, ChangedFileOrPartSizeMeetsNoRecord) {
  const std::string path = writeFile("f", 786433);
  interruptedUpload(path);
  const std::string oldRecord = recordPath(path, 262144);
  struct Case {
    const char* name;
    unsigned seed;
    uint64_t partSize;
  };
  for (const Case& c : {Case{"changed content", 9, 262144}, Case{"another part size", 1, 393216}}) {
    SCOPED_TRACE(c.name);
    const std::string other = writeFile(std::string("other") + std::to_string(c.seed), 786433, c.seed);
    const size_t listings = requestsWith("GET", "uploadId").size();
    UploadTask task = client_->resumableUpload(request(other, c.partSize));
    ASSERT_TRUE(finishes(task));
    ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
    EXPECT_EQ(listings, requestsWith("GET", "uploadId").size()) << "nothing listed";
    EXPECT_EQ(contentOf(other), service_->object("bkt", "big")->data);
    EXPECT_TRUE(isRegularFile(oldRecord)) << "the old record stays";
  }
}

// A record that names an upload whose parts do not fit the file stops the run before any part is sent.
TEST_F(BLBClientResumableRecordTest, RecordThatDoesNotFitTheFileFailsWithClientError8) {
  const std::string bigger = writeFile("bigger", 786433);
  const std::string uploadId = interruptedUpload(bigger);
  struct Case {
    const char* name;
    size_t fileSize;
    uint64_t partSize;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"the service holds more bytes than the file", 300000, 262144, BLBErrorMessage::kFileChanged},
      {"the first part differs from the part size", 786433, 393216, BLBErrorMessage::kPartSizeChanged},
  };
  unsigned seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile("file" + std::to_string(seed), c.fileSize, seed);
    ++seed;
    ASSERT_TRUE(writeFileAtomically(recordPath(path, c.partSize), uploadId).ok());
    const std::vector<int> partsBefore = partsSent();
    const Error error = errorOf(client_->resumableUpload(request(path, c.partSize)));
    EXPECT_TRUE(isBLBClientError(error, 8)) << error.description();
    EXPECT_EQ(c.message, messageOf(error));
    EXPECT_EQ(partsBefore, partsSent());
  }
}

// What the part-info file and the service hold when a run that was stopped midway resumes.
enum class AfterFirstRun {
  kEntryLost,               // besides the unanswered part's, the entry of part 1 is missing (a write on a full disk)
  kPartInfosLost,           // the whole part-info file is gone
  kPartDamagedAtRest,       // the unanswered part's bytes changed on the service, its ETag and CRC-64 as they were
  kPartTakenWithOtherBytes  // the service holds other bytes for the unanswered part, with their own ETag
};
struct UnrecordedPartCase {
  const char* name;
  AfterFirstRun after;
  bool objectMatches;          // the resume ends with the file's bytes, else with client error 7
  std::vector<int> sentAgain;  // parts that the service held and the resume sends again
};
const UnrecordedPartCase kUnrecordedPartCases[] = {
    {"EntryLost", AfterFirstRun::kEntryLost, true, {}},
    {"PartInfosLost", AfterFirstRun::kPartInfosLost, true, {}},
    {"PartDamagedAtRest", AfterFirstRun::kPartDamagedAtRest, false, {}},
    {"PartTakenWithOtherBytes", AfterFirstRun::kPartTakenWithOtherBytes, true, {3}},
};

void PrintTo(const UnrecordedPartCase& c, std::ostream* out) { *out << c.name; }

// A first run stops midway with part 3 taken by the service but unanswered, so that its CRC-64 never reaches the
// part-info file (as when the process dies at that moment), and part 6 refused. The resume counts every part the
// service holds with the CRC-64 of the file's bytes for it, or sends it again, so that a correct object passes the
// CRC-64 check; an object whose bytes differ still fails it. Rows per road (sequential or parallel).
class BLBClientUnrecordedPartTest : public WholeFileUploadTest,
                                    public ::testing::WithParamInterface<std::tuple<bool, UnrecordedPartCase>> {
 protected:
  static constexpr uint64_t kPartSize = 102400;
  static constexpr size_t kFileSize = 8 * kPartSize + 5000;  // 9 parts
  static constexpr int kPartCount = 9;

  UploadTask upload(std::shared_ptr<BLBResumableUploadRequest> made) {
    return std::get<0>(GetParam()) ? client_->sequentialMultipartUpload(std::move(made))
                                   : client_->resumableUpload(std::move(made));
  }

  // The numbers of the parts sent since request number before, in number order.
  std::vector<int> partsSentSince(size_t before) const {
    std::vector<int> numbers;
    const std::vector<LocalStorageRequest> all = service_->requests();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].method == "PUT" && all[i].query.count("partNumber") != 0) {
        numbers.push_back(std::atoi(all[i].query.at("partNumber").c_str()));
      }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
  // The numbers of the parts the service took.
  std::set<int> partsTaken() const {
    std::set<int> numbers;
    for (const LocalStorageRequest& sent : service_->requests()) {
      if (sent.method == "PUT" && sent.query.count("partNumber") != 0 && sent.status == 200) {
        numbers.insert(std::atoi(sent.query.at("partNumber").c_str()));
      }
    }
    return numbers;
  }
};

TEST_P(BLBClientUnrecordedPartTest, ResumeEndsWithTheFilesObjectOrClientError7) {
  const UnrecordedPartCase& c = std::get<1>(GetParam());
  const std::string path = writeFile("f", kFileSize);
  configuration_->setMaxRetryCount(0);  // the unanswered part is not sent again within the first run
  client_ = std::make_unique<BLBClient>(service_->endpoint(), provider(), configuration_);
  LocalStorageFault unanswered;
  unanswered.kind = LocalStorageFault::Kind::kUnanswered;
  unanswered.whenMethod = "PUT";
  unanswered.whenQuery = {{"partNumber", "3"}};
  unanswered.times = 1;
  service_->addFault(unanswered);
  failPartOnce(6);
  std::shared_ptr<BLBResumableUploadRequest> first = request(path, kPartSize);
  first->deleteUploadIdOnCancelling = false;
  EXPECT_FALSE(errorOf(upload(first)).domain.empty());
  ASSERT_TRUE(first->uploadId.has_value());
  const std::string uploadId = *first->uploadId;
  const std::string partInfos = blb_partInfosFilePath(uploadId);
  const std::set<int> taken = partsTaken();
  ASSERT_TRUE(taken.count(3) != 0 && taken.count(1) != 0);
  PlistValue::Dictionary recorded = readPropertyListDictionary(partInfos);
  ASSERT_EQ(0u, recorded.count("3")) << "the unanswered part has no entry";
  ASSERT_EQ(1u, recorded.count("1"));
  service_->clearFaults();

  switch (c.after) {
    case AfterFirstRun::kEntryLost:
      recorded.erase("1");
      ASSERT_TRUE(writePropertyListFile(partInfos, PlistValue(recorded)).ok());
      break;
    case AfterFirstRun::kPartInfosLost:
      ASSERT_TRUE(removeFile(partInfos).ok());
      break;
    case AfterFirstRun::kPartDamagedAtRest:
      ASSERT_TRUE(service_->alterStoredPart(uploadId, 3, true).ok());
      break;
    case AfterFirstRun::kPartTakenWithOtherBytes:
      ASSERT_TRUE(service_->alterStoredPart(uploadId, 3, false).ok());
      break;
  }
  progress_.clear();
  const size_t before = service_->requestCount();
  UploadTask second = upload(request(path, kPartSize));
  ASSERT_TRUE(finishes(second));
  const std::optional<LocalStorageObject> stored = service_->object("bkt", "big");
  ASSERT_TRUE(stored.has_value()) << "the upload was completed";
  const std::string content = contentOf(path);
  if (!c.objectMatches) {
    const Error error = errorOf(second);
    ASSERT_TRUE(isBLBClientError(error, 7)) << error.description();
    EXPECT_NE(blb_crc64(content), stored->crc64);
    EXPECT_EQ("local_crc64(" + std::to_string(blb_crc64(content)) + ") is not equal to remote_crc64(" +
                  std::to_string(stored->crc64) + ")!",
              messageOf(error));
    return;
  }
  ASSERT_TRUE(second.isSucceeded()) << blbErrorOfFailedTask(second).description();
  EXPECT_EQ(content, stored->data);
  EXPECT_EQ(blb_crc64(content), stored->crc64);

  std::vector<int> expected = c.sentAgain;
  for (int number = 1; number <= kPartCount; ++number) {
    if (taken.count(number) == 0) {
      expected.push_back(number);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, partsSentSince(before));
  EXPECT_LT(expected.size(), static_cast<size_t>(kPartCount));

  // The host sees the bytes uploaded grow to the file size and never past it.
  const std::vector<Progress> reported = progress();
  ASSERT_FALSE(reported.empty());
  int64_t last = 0;
  for (const auto& [bytes, total, expectedTotal] : reported) {
    EXPECT_EQ(static_cast<int64_t>(kFileSize), expectedTotal);
    EXPECT_GE(total, last);
    EXPECT_LE(total, static_cast<int64_t>(kFileSize));
    last = total;
  }
  EXPECT_EQ(static_cast<int64_t>(kFileSize), last);
  EXPECT_FALSE(fileExistsAtPath(recordPath(path, kPartSize, std::get<0>(GetParam()))));
  EXPECT_FALSE(fileExistsAtPath(partInfos));
}

INSTANTIATE_TEST_SUITE_P(Rows, BLBClientUnrecordedPartTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kUnrecordedPartCases)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, UnrecordedPartCase>>& row) {
                           return std::string(std::get<0>(row.param) ? "Sequential" : "Parallel") +
                                  std::get<1>(row.param).name;
                         });

// Without its record folder a run cannot keep its upload id: the upload it started is aborted before the failure is
// reported, so that none is left on the service.
TEST_F(BLBClientResumableRecordTest, MissingRecordFolderFailsWithClientError2AndLeavesNoUpload) {
  std::shared_ptr<BLBResumableUploadRequest> upload = request(writeFile("f", 300000));
  upload->recordDirectoryPath = files_.file("no-such-folder");
  const Error error = errorOf(client_->resumableUpload(upload));
  EXPECT_TRUE(isBLBClientError(error, 2)) << error.description();
  EXPECT_EQ(BLBErrorMessage::kCannotStoreUploadId, messageOf(error));
  EXPECT_EQ(1u, requestsWith("POST", "uploads").size()) << "the upload was started";
  EXPECT_EQ(1u, requestsWith("DELETE", "uploadId").size());
  EXPECT_TRUE(service_->uploadIds("bkt").empty());
  EXPECT_TRUE(partsSent().empty());
}

// The record's name is easy to foresee, and its folder may be one that others can write in. A link planted there, to
// a file outside the folder or to a path where nothing is yet, is removed and never followed: the upload goes on as
// without a record, an abort finds no upload id, and what the link points to stays as it was.
TEST_F(BLBClientResumableRecordTest, LinkPlantedAtTheRecordIsRemovedAndItsTargetStaysUntouched) {
  struct Case {
    const char* name;
    bool targetExists;
    bool abort;  // else an upload
  };
  const Case cases[] = {{"link to a file, upload", true, false},
                        {"link to nowhere, upload", false, false},
                        {"link to a file, abort", true, true},
                        {"link to nowhere, abort", false, true}};
  unsigned seed = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++seed;
    const std::string path = writeFile("f" + std::to_string(seed), 300000, seed);
    const std::string target = files_.file("outside" + std::to_string(seed));
    const std::string planted = "0004B9894A22E5B1888A1E29F8236E2D";  // read as an upload id if the link were followed
    if (c.targetExists) {
      ASSERT_TRUE(writeFileAtomically(target, planted, 0644).ok());
    }
    struct stat before {};
    ASSERT_EQ(c.targetExists ? 0 : -1, ::stat(target.c_str(), &before));
    const std::string record = recordPath(path, 262144);
    ASSERT_EQ(0, ::symlink(target.c_str(), record.c_str()));
    const size_t requestsBefore = service_->requestCount();

    if (c.abort) {
      const Error error = errorOf(client_->abortResumableMultipartUpload(request(path)));
      EXPECT_TRUE(isBLBClientError(error, 3)) << error.description();
    } else {
      UploadTask task = client_->resumableUpload(request(path));
      ASSERT_TRUE(finishes(task));
      ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
      EXPECT_EQ(contentOf(path), service_->object("bkt", "big")->data);
    }
    const std::vector<LocalStorageRequest> all = service_->requests();
    for (size_t i = requestsBefore; i < all.size(); ++i) {
      EXPECT_TRUE(all[i].query.count("uploadId") == 0 || all[i].query.at("uploadId") != planted)
          << all[i].method << " " << all[i].target;
    }
    struct stat link {};
    EXPECT_NE(0, ::lstat(record.c_str(), &link)) << "the link is gone";
    struct stat after {};
    if (c.targetExists) {
      ASSERT_EQ(0, ::stat(target.c_str(), &after));
      EXPECT_EQ(planted, contentOf(target));
      EXPECT_EQ(before.st_mode, after.st_mode);
      EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
      EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    } else {
      EXPECT_NE(0, ::lstat(target.c_str(), &after)) << "nothing is made where the link points";
    }
  }
}

// A run killed as the last part's entry is about to reach the part-info file leaves that write's temporary file,
// while the service holds every part. Uploads that open the part-info folder meanwhile leave it while its writer
// lives and take it away once the writer is dead, keeping the part-info file that the record names; the resume then
// sends no part, and its end leaves nothing of the upload.
TEST_F(BLBClientResumableRecordTest, RunKilledAtItsLastPartInfosWriteLeavesNothingOnceItsUploadEnds) {
  constexpr uint64_t kPartSize = 102400;
  const std::string path = writeFile("f", 3 * kPartSize + 1000);  // 4 parts
  std::string uploadId;
  const std::string folder = blb_partInfosFolder();
  std::unique_ptr<ChildProgram> killed = pausedUpload(path, kPartSize, "last-part-infos-write", uploadId);
  const std::string partInfos = folder + "/" + blb_partInfosFileName(uploadId);
  const std::vector<std::string> left = partInfosFilesOf(uploadId, folder);
  ASSERT_EQ(2u, left.size()) << "the part-info file and the temporary file of its last write";
  EXPECT_EQ(3u, readPropertyListDictionary(partInfos).size()) << "every part but the last one written";

  // Uploads of this process meanwhile keep their files in a root of their own.
  uploadAnother(1);
  EXPECT_EQ(left, partInfosFilesOf(uploadId, folder)) << "a live writer's temporary file stays";

  killed->stop(SIGKILL);
  ASSERT_EQ(-1, killed->pid()) << "not ended";
  takeRootBack();
  ASSERT_EQ(partInfos, blb_partInfosFilePath(uploadId));
  uploadAnother(2);
  EXPECT_EQ(std::vector<std::string>{blb_partInfosFileName(uploadId)}, partInfosFilesOf(uploadId))
      << "the dead writer's temporary file is gone, the part infos its record names stay";

  const size_t partsBefore = partsSent().size();
  std::shared_ptr<BLBResumableUploadRequest> resumed = request(path, kPartSize);
  UploadTask task = client_->resumableUpload(resumed);
  ASSERT_TRUE(finishes(task));
  ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
  EXPECT_EQ(uploadId, resumed->uploadId);
  EXPECT_EQ(partsBefore, partsSent().size()) << "no part sent again";
  EXPECT_EQ(contentOf(path), service_->object("bkt", "big")->data);
  EXPECT_TRUE(partInfosFilesOf(uploadId).empty());
  EXPECT_FALSE(fileExistsAtPath(recordPath(path, kPartSize)));
}

// A run killed after the service completed its upload, while it removes the upload's part-info file and record, leaves
// what the host's next run of the same upload (it never heard of the success) finds and removes: nothing of the
// upload stays for good.
TEST_F(BLBClientResumableRecordTest, RunKilledWhileItRemovesItsFilesLeavesNothingOnceRunAgain) {
  constexpr uint64_t kPartSize = 102400;
  unsigned seed = 40;
  for (const std::string moment : {"part-infos-removal", "record-removal"}) {
    SCOPED_TRACE(moment);
    const std::string path = writeFile(moment, 2 * kPartSize + 1000, ++seed);  // 3 parts
    std::string uploadId;
    std::unique_ptr<ChildProgram> killed = pausedUpload(path, kPartSize, moment, uploadId);
    const std::optional<LocalStorageObject> completed = service_->object("bkt", "big");
    ASSERT_TRUE(completed.has_value() && completed->data == contentOf(path)) << "the upload is complete";
    killed->stop(SIGKILL);
    ASSERT_EQ(-1, killed->pid()) << "not ended";
    takeRootBack();

    std::shared_ptr<BLBResumableUploadRequest> again = request(path, kPartSize);
    UploadTask task = client_->resumableUpload(again);
    ASSERT_TRUE(finishes(task));
    ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
    EXPECT_EQ(contentOf(path), service_->object("bkt", "big")->data);
    EXPECT_TRUE(partInfosFilesOf(uploadId).empty());
    EXPECT_TRUE(partInfosFilesOf(again->uploadId.value_or("")).empty());
    EXPECT_FALSE(fileExistsAtPath(recordPath(path, kPartSize)));
  }
}

// Opening the part-info folder takes away only what is certainly a dead write's temporary file of a part-info file:
// named exactly so, this user's regular file, held by no live writer.
TEST_F(BLBClientResumableRecordTest, OpeningThePartInfosFolderRemovesOnlyDeadTemporaryFilesOfPartInfos) {
  const std::string digestName = blb_partInfosFileName("an id/that is no file name");
  ASSERT_TRUE(digestName.starts_with("~"));
  struct Entry {
    std::string name;
    const char* what;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {"0004B9894A22", "a part-info file", false},  // first: its write would take away the dead files below
      {".0004B9894A22.tmp-a1B2c3", "a dead write's file of an id's part infos", true},
      {"." + digestName + ".tmp-Zz09yY", "a dead write's file of a digest-named file", true},
      {".~0004b9894a22.tmp-a1B2c3", "no part-info file's: a digest in lower case", false},
      {".a b.tmp-a1B2c3", "no part-info file's: a blank in the id", false},
      {".0004B9894A22.tmp-a1B2c", "a shorter random part", false},
      {".0004B9894A22.tmp-live01", "a live writer's file", false},
      {".0004B9894A22.tmp-link01", "a link to a file elsewhere", false},
  };
  const std::string folder = blb_partInfosFolder();
  ASSERT_TRUE(makeFolders(folder).ok());
  const std::string elsewhere = files_.file("elsewhere");
  ASSERT_TRUE(writeFileAtomically(elsewhere, "kept").ok());
  int live = -1;
  for (const Entry& e : entries) {
    const std::string path = folder + "/" + e.name;
    if (e.name.ends_with("link01")) {
      ASSERT_EQ(0, ::symlink(elsewhere.c_str(), path.c_str()));
    } else if (e.name.ends_with("live01")) {
      live = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(live, 0);
      ASSERT_TRUE(lockNewFile(live, path).ok());
    } else {
      ASSERT_TRUE(writeFileAtomically(path, "left").ok());
    }
  }

  (void)blb_localPartInfosDictoryWithUploadId("another upload");

  for (const Entry& e : entries) {
    struct stat st {};
    EXPECT_EQ(e.removed, ::lstat((folder + "/" + e.name).c_str(), &st) != 0) << e.what;
    (void)removeFile(folder + "/" + e.name);
  }
  EXPECT_EQ("kept", contentOf(elsewhere));
  ::close(live);
  (void)removeFile(blb_partInfosFilePath("another upload"));
}

TEST_F(BLBClientResumableRecordTest, CancelAbortsOrKeepsTheUploadAsTheRequestSays) {
  for (const bool deleteOnCancel : {true, false}) {
    SCOPED_TRACE(deleteOnCancel ? "deleteUploadIdOnCancelling" : "kept on cancel");
    const std::string path = writeFile(deleteOnCancel ? "a" : "b", 20 * 102400, deleteOnCancel ? 1 : 2);
    std::shared_ptr<BLBResumableUploadRequest> upload = request(path, 102400);
    upload->deleteUploadIdOnCancelling = deleteOnCancel;
    upload->uploadProgress = [raw = upload.get()](int64_t, int64_t, int64_t) { raw->cancel(); };
    const Error error = errorOf(client_->resumableUpload(upload));
    EXPECT_TRUE(isBLBClientError(error, 5)) << error.description();
    ASSERT_TRUE(upload->uploadId.has_value());
    EXPECT_EQ(!deleteOnCancel, isRegularFile(recordPath(path, 102400)));
    EXPECT_EQ(!deleteOnCancel, isRegularFile(blb_partInfosFilePath(*upload->uploadId)));
    const std::vector<std::string> ids = service_->uploadIds("bkt");
    EXPECT_EQ(!deleteOnCancel, std::find(ids.begin(), ids.end(), *upload->uploadId) != ids.end());
  }
  // The kept one resumes.
  const std::string kept = files_.file("b");
  UploadTask task = client_->resumableUpload(request(kept, 102400));
  ASSERT_TRUE(finishes(task));
  ASSERT_TRUE(task.isSucceeded()) << blbErrorOfFailedTask(task).description();
  EXPECT_EQ(contentOf(kept), service_->object("bkt", "big")->data);
}

// An abort with a request that never ran finds the record through the file's digest, deletes the files and aborts
// the recorded id.
TEST_F(BLBClientResumableRecordTest, AbortOfANewRequestReadsTheRecordAndAbortsItsUpload) {
  const std::string path = writeFile("f", 786433);
  const std::string uploadId = interruptedUpload(path);
  std::shared_ptr<BLBResumableUploadRequest> fresh = request(path);
  fresh->crcFlag = BLBRequestCRCFlag::kUnset;  // settled from the configuration as an upload would
  AsyncTask<std::shared_ptr<BLBAbortMultipartUploadResult>> aborted = client_->abortResumableMultipartUpload(fresh);
  ASSERT_TRUE(finishes(aborted));
  ASSERT_TRUE(aborted.isSucceeded()) << blbErrorOfFailedTask(aborted).description();
  const std::vector<LocalStorageRequest> deletes = requestsWith("DELETE", "uploadId");
  ASSERT_EQ(1u, deletes.size());
  EXPECT_EQ(uploadId, deletes[0].query.at("uploadId"));
  EXPECT_TRUE(service_->uploadIds("bkt").empty());
  EXPECT_FALSE(fileExistsAtPath(recordPath(path, 262144)));
  EXPECT_FALSE(fileExistsAtPath(blb_partInfosFilePath(uploadId)));

  // Nothing is left to abort now: nothing is sent.
  const Error nothing = errorOf(client_->abortResumableMultipartUpload(request(path)));
  EXPECT_TRUE(isBLBClientError(nothing, 3)) << nothing.description();
  EXPECT_EQ(1u, requestsWith("DELETE", "uploadId").size());
}

// How a run meets the record: a resumable upload through the request API or the callback API (whose record lives in
// the caches folder), or the abort of a request that never ran.
enum class RecordRoad { kRequestApi, kCallbackApi, kAbort };

struct UnreadRecordCase {
  const char* name;
  RecordRoad road;
  int error;  // what the record's open fails with, once
};
const UnreadRecordCase kUnreadRecordCases[] = {
    {"RequestApiEMFILE", RecordRoad::kRequestApi, EMFILE}, {"RequestApiENFILE", RecordRoad::kRequestApi, ENFILE},
    {"RequestApiEIO", RecordRoad::kRequestApi, EIO},       {"CallbackApiEMFILE", RecordRoad::kCallbackApi, EMFILE},
    {"CallbackApiEIO", RecordRoad::kCallbackApi, EIO},     {"AbortEMFILE", RecordRoad::kAbort, EMFILE},
};

void PrintTo(const UnreadRecordCase& c, std::ostream* out) { *out << c.name; }

// A record that cannot be read for a reason that may pass (no descriptor left, a failing disk) names its upload all
// the same. The run that meets it fails with the system's error and sends nothing; the record, its part infos and the
// upload it names stay; the next run resumes from the parts the service holds (or aborts that upload), and no upload
// is left on the service that no record names.
class BLBClientUnreadRecordTest : public BLBClientResumableRecordTest,
                                  public ::testing::WithParamInterface<UnreadRecordCase> {
 protected:
  void TearDown() override {
    setBeforeReadOpenHookForTesting(nullptr);
    BLBClientResumableRecordTest::TearDown();
  }

  bool callbackApi() const { return GetParam().road == RecordRoad::kCallbackApi; }

  std::string recordOf(const std::string& path) const {
    return callbackApi() ? foundFolder(cachesDirectory()) + "/" +
                               blb_recordFileName(*BLBUtil::fileMD5String(path), "bkt", "big", 262144, false, true)
                         : recordPath(path, 262144);
  }

  // Uploads the file at path by the callback API, or aborts its upload when abort is set, else uploads it by the
  // request API; the error it ended with, or nothing.
  std::optional<Error> run(const std::string& path, bool abort = false) {
    if (abort) {
      AsyncTask<std::shared_ptr<BLBAbortMultipartUploadResult>> task =
          client_->abortResumableMultipartUpload(request(path));
      return finishes(task) && !task.isSucceeded() ? std::optional<Error>(blbErrorOfFailedTask(task)) : std::nullopt;
    }
    if (!callbackApi()) {
      UploadTask task = client_->resumableUpload(keepingRequest(path));
      return finishes(task) && !task.isSucceeded() ? std::optional<Error>(blbErrorOfFailedTask(task)) : std::nullopt;
    }
    auto completed = std::make_shared<std::promise<std::optional<Error>>>();
    client_->resumableUploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
        path, std::nullopt, {}, "bkt", "big",
        [completed](bool success, std::optional<Error> error) {
          EXPECT_EQ(success, !error.has_value());
          completed->set_value(std::move(error));
        },
        [](float) {});
    std::future<std::optional<Error>> outcome = completed->get_future();
    if (outcome.wait_for(kStorageTestDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the upload did not complete";
      return Error{};
    }
    return outcome.get();
  }
};

TEST_P(BLBClientUnreadRecordTest, RunFailsAndTheRecordAndItsUploadStayForTheNext) {
  const UnreadRecordCase& c = GetParam();
  const std::string path = writeFile("f", 786433);
  const std::string record = recordOf(path);
  if (callbackApi()) {
    failPartOnce(3);
    const std::optional<Error> interrupted = run(path);
    ASSERT_TRUE(interrupted.has_value());
    EXPECT_TRUE(isBLBServerError(*interrupted, -400)) << interrupted->description();
  } else {
    interruptedUpload(path);
  }
  service_->clearFaults();
  ASSERT_TRUE(isRegularFile(record));
  const std::string uploadId = contentOf(record);
  ASSERT_FALSE(uploadId.empty());
  ASSERT_EQ(std::vector<std::string>{uploadId}, service_->uploadIds("bkt"));
  const std::vector<int> partsBefore = partsSent();
  const size_t requestsBefore = service_->requestCount();

  std::atomic<int> recordOpens{0};
  setBeforeReadOpenHookForTesting([&](const std::string& opened) {
    return opened == record && recordOpens++ == 0 ? Result::fromErrno("open", c.error) : Result::success();
  });
  const std::optional<Error> failed = run(path, c.road == RecordRoad::kAbort);
  ASSERT_TRUE(failed.has_value()) << "the run went on as without a record";
  EXPECT_EQ(kBLBFileSystemErrorDomain, failed->domain) << failed->description();
  EXPECT_EQ(c.error, failed->code);
  EXPECT_EQ(Result::fromErrno("open", c.error).message(), messageOf(*failed));
  EXPECT_EQ(1, recordOpens.load());
  EXPECT_EQ(requestsBefore, service_->requestCount()) << "nothing is sent: no new upload, no abort";
  EXPECT_EQ(uploadId, contentOf(record));
  EXPECT_TRUE(isRegularFile(blb_partInfosFilePath(uploadId)));
  EXPECT_EQ(std::vector<std::string>{uploadId}, service_->uploadIds("bkt"));

  const std::optional<Error> next = run(path, c.road == RecordRoad::kAbort);
  ASSERT_FALSE(next.has_value()) << next->description();
  EXPECT_EQ(2, recordOpens.load());
  if (c.road == RecordRoad::kAbort) {
    const std::vector<LocalStorageRequest> aborts = requestsWith("DELETE", "uploadId");
    ASSERT_EQ(1u, aborts.size());
    EXPECT_EQ(uploadId, aborts[0].query.at("uploadId"));
  } else {
    EXPECT_EQ(1u, requestsWith("GET", "uploadId").size()) << "the service's parts are listed";
    std::vector<int> expected = partsBefore;
    expected.push_back(3);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, partsSent()) << "only the missing part is sent";
    EXPECT_EQ(1u, requestsWith("POST", "uploads").size()) << "no second upload is started";
    EXPECT_EQ(contentOf(path), service_->object("bkt", "big")->data);
  }
  EXPECT_FALSE(fileExistsAtPath(record));
  EXPECT_FALSE(fileExistsAtPath(blb_partInfosFilePath(uploadId)));
  EXPECT_TRUE(service_->uploadIds("bkt").empty()) << "no upload is left on the service";
}

INSTANTIATE_TEST_SUITE_P(Rows, BLBClientUnreadRecordTest, ::testing::ValuesIn(kUnreadRecordCases),
                         [](const ::testing::TestParamInfo<UnreadRecordCase>& row) { return row.param.name; });

// Counts the uploads that have ended, and lets a callback wait until one has; once a wait has given up, the others
// do not wait. Any thread.
class EndedUploads {
 public:
  void add() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++ended_;
    }
    changed_.notify_all();
  }
  bool waitForOne() {
    std::unique_lock<std::mutex> lock(mu_);
    gaveUp_ = gaveUp_ || !changed_.wait_for(lock, kStorageTestDeadline, [&] { return ended_ > 0 || gaveUp_; });
    return !gaveUp_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  int ended_ = 0;
  bool gaveUp_ = false;
};

// Two resumable uploads of one file, bucket, key and part size with one record folder, started together (a double
// tap on "upload"), through the request API or the callback API. Each holds up its progress reports until one of
// them has ended, so that both run at once: one goes on, and the other fails at once with client error 8, having
// sent nothing and touched neither the record nor the upload it names. Cancelling it then reaches nothing: the one
// that goes on sends every part once, completes, and leaves no record and no upload behind.
class BLBClientRecordInUseTest : public BLBClientResumableRecordTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BLBClientRecordInUseTest, SecondRunOfARecordThatARunningUploadHoldsFailsAtOnce) {
  const bool callbackApi = GetParam();
  const std::string path = writeFile("f", 786433);
  auto ended = std::make_shared<EndedUploads>();
  struct Outcome {
    std::optional<Error> error;
    std::function<void()> cancel;
  };
  std::vector<Outcome> outcomes(2);
  std::vector<std::shared_ptr<std::promise<std::optional<Error>>>> completions;
  std::vector<CancellationTokenSource> handles;
  std::vector<std::shared_ptr<BLBResumableUploadRequest>> requests;
  std::vector<UploadTask> tasks;
  for (int i = 0; i < 2; ++i) {
    auto completed = std::make_shared<std::promise<std::optional<Error>>>();
    completions.push_back(completed);
    if (callbackApi) {
      handles.push_back(
          client_->resumableUploadFile_withContentType_withObjectMeta_toBucketName_toObjectKey_onCompleted_onProgress(
              path, std::nullopt, {}, "bkt", "big",
              [completed, ended](bool, std::optional<Error> error) {
                ended->add();
                completed->set_value(std::move(error));
              },
              [ended](float) { EXPECT_TRUE(ended->waitForOne()); }));
    } else {
      std::shared_ptr<BLBResumableUploadRequest> made = keepingRequest(path);
      made->uploadProgress = [ended](int64_t, int64_t, int64_t) { EXPECT_TRUE(ended->waitForOne()); };
      requests.push_back(made);
      tasks.push_back(client_->resumableUpload(made));
      tasks.back().continueWith([completed, ended](const UploadTask& done) {
        ended->add();
        completed->set_value(done.isSucceeded() ? std::nullopt : std::optional<Error>(blbErrorOfFailedTask(done)));
      });
    }
  }
  for (int i = 0; i < 2; ++i) {
    std::future<std::optional<Error>> outcome = completions[i]->get_future();
    ASSERT_EQ(std::future_status::ready, outcome.wait_for(kStorageTestDeadline));
    outcomes[i].error = outcome.get();
    outcomes[i].cancel = callbackApi ? std::function<void()>([&handles, i] { handles[i].cancel(); })
                                     : std::function<void()>([&requests, i] { requests[i]->cancel(); });
  }
  ASSERT_NE(outcomes[0].error.has_value(), outcomes[1].error.has_value()) << "one goes on, the other fails";
  const Error& refused = outcomes[0].error ? *outcomes[0].error : *outcomes[1].error;
  EXPECT_TRUE(isBLBClientError(refused, BLBClientErrorCode::kCannotResume)) << refused.description();
  EXPECT_EQ(BLBErrorMessage::kRecordInUse, messageOf(refused));
  (outcomes[0].error ? outcomes[0] : outcomes[1]).cancel();

  EXPECT_EQ(1u, requestsWith("POST", "uploads").size()) << "one upload was started";
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), partsSent()) << "each part sent once";
  EXPECT_TRUE(requestsWith("DELETE", "uploadId").empty());
  EXPECT_EQ(contentOf(path), service_->object("bkt", "big")->data);
  EXPECT_TRUE(service_->uploadIds("bkt").empty());
  const std::string record =
      callbackApi ? foundFolder(cachesDirectory()) + "/" +
                        blb_recordFileName(*BLBUtil::fileMD5String(path), "bkt", "big", 262144, false, true)
                  : recordPath(path, 262144);
  EXPECT_FALSE(fileExistsAtPath(record));

  // The record is free again once its run has ended: the next run of it starts a new upload.
  std::shared_ptr<BLBResumableUploadRequest> next = request(path);
  next->recordDirectoryPath = record.substr(0, record.rfind('/'));
  UploadTask again = client_->resumableUpload(next);
  ASSERT_TRUE(finishes(again));
  EXPECT_TRUE(again.isSucceeded()) << blbErrorOfFailedTask(again).description();
  EXPECT_EQ(2u, requestsWith("POST", "uploads").size());
}

INSTANTIATE_TEST_SUITE_P(Apis, BLBClientRecordInUseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "CallbackApi" : "RequestApi");
                         });

TEST(BLBResumableRecordTest, RecordNameFollowsContentBucketKeyPartSizeAndFlags) {
  const std::string plain = blb_recordFileName("ABC", "bkt", "key", 262144, false, false);
  EXPECT_EQ(*BLBUtil::dataMD5String("ABCbktkey262144"), plain);
  EXPECT_EQ(plain + "-crc64", blb_recordFileName("ABC", "bkt", "key", 262144, false, true));
  EXPECT_EQ(plain + "-sequential-crc64", blb_recordFileName("ABC", "bkt", "key", 262144, true, true));
  EXPECT_NE(plain, blb_recordFileName("ABC", "bkt", "key", 262145, false, false));
}

// Upload ids come from the service: one that is not a plain file name never names a path outside the folder.
TEST(BLBResumableRecordTest, PartInfosFileNameStaysInsideItsFolder) {
  for (const std::string safe : {"0004B9894A22E5B1888A1E29F8236E2D", "a.b_c-d", "x"}) {
    EXPECT_EQ(safe, blb_partInfosFileName(safe));
  }
  const std::vector<std::string> unsafeIds = {
      "../../escape", "..", ".", "a/b", "", std::string(201, 'a'), "id with blank", std::string("nul\0id", 6)};
  for (const std::string& unsafe : unsafeIds) {
    const std::string name = blb_partInfosFileName(unsafe);
    EXPECT_TRUE(name.starts_with("~")) << name;
    EXPECT_EQ(33u, name.size());
    EXPECT_EQ(std::string::npos, name.find('/'));
  }
  EXPECT_NE(blb_partInfosFileName("a/b"), blb_partInfosFileName("a/c"));
}

// The listed parts and the stored part infos, as read back on resume, whatever they hold.
TEST(BLBResumableRecordTest, ListedPartsReadWithTheirStoredCrcs) {
  Json::Value listed(Json::arrayValue);
  auto part = [](const char* number, const char* size, const char* eTag) {
    Json::Value entry(Json::objectValue);
    entry["PartNumber"] = number;
    entry["Size"] = size;
    entry["ETag"] = eTag;
    return entry;
  };
  listed.append(part("1", "262144", "\"A\""));
  listed.append(part("2", "x12", "\"B\""));                 // a size that does not read: 0
  listed.append(part("99999999999", "1", "\"C\""));         // a number past the part record's range
  listed.append(Json::Value("not a dictionary"));          // skipped
  Json::Value noTexts(Json::objectValue);
  noTexts["PartNumber"] = 3;                                // not a text: 0
  listed.append(noTexts);
  PlistValue::Dictionary infos;
  infos["1"] = PlistValue::Dictionary{{"crc64", uint64_t{18446744073709551615u}}};
  infos["2"] = PlistValue::Dictionary{{"crc64", "not a number"}};
  infos["3"] = "not a dictionary";
  const std::vector<BLBPartInfo> parts = blb_partInfosOfListedParts(listed, &infos);
  ASSERT_EQ(4u, parts.size());
  EXPECT_EQ(BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(1, "\"A\"", 262144, 18446744073709551615u), parts[0]);
  EXPECT_EQ(BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(2, "\"B\"", 0, 0), parts[1]);
  EXPECT_EQ(2147483647, parts[2].partNum);
  EXPECT_EQ(BLBPartInfo::partInfoWithPartNum_eTag_size_crc64(0, "", 0, 0), parts[3]);
  EXPECT_TRUE(blb_partInfosOfListedParts(Json::Value("text"), nullptr).empty());
  // A stored CRC-64 of 0 is one; a missing or unreadable one is none.
  infos["4"] = PlistValue::Dictionary{{"crc64", uint64_t{0}}};
  EXPECT_EQ(std::optional<uint64_t>(18446744073709551615u), blb_storedPartCrc64(infos, 1));
  EXPECT_EQ(std::optional<uint64_t>(0), blb_storedPartCrc64(infos, 4));
  for (const int32_t none : {2, 3, 5}) {
    EXPECT_FALSE(blb_storedPartCrc64(infos, none).has_value()) << none;
  }

  for (const auto& [text, value] : std::vector<std::pair<std::string, uint64_t>>{
           {"12", 12}, {"  +7z", 7}, {"-3", 0}, {"", 0}, {"99999999999999999999999", 18446744073709551615u}}) {
    EXPECT_EQ(value, blb_unsignedLongLongValue(text)) << text;
  }
}

// A listed part's ETag shows that the service holds bytes only when it is their MD5, quoted or not, in either case.
TEST(BLBResumableRecordTest, ETagShowsContentOnlyWhenItIsItsMd5) {
  const std::string content = "the bytes of one part";
  const std::string md5 = *BLBUtil::dataMD5String(content);
  std::string lower = md5;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  const std::string other = *BLBUtil::dataMD5String("other bytes");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\"" + md5 + "\"", true},
      {md5, true},
      {"\"" + lower + "\"", true},
      {"\"" + other + "\"", false},
      {"\"" + md5 + "-1\"", false},
      {"\"" + md5.substr(1) + "\"", false},
      {"\"" + md5, false},
      {"W/\"" + md5 + "\"", false},
      {"", false},
      {"\"\"", false},
  };
  for (const auto& [eTag, shows] : cases) {
    EXPECT_EQ(shows, blb_eTagShowsContent(eTag, content)) << eTag;
  }
  EXPECT_FALSE(blb_eTagShowsContent("\"" + md5 + "\"", content + "x"));
}

}  // namespace
}  // namespace doridoraz
