#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/data_root.h"
#include "storage/NSMutableData_BLB_CRC.h"
#include "storage/blb_file_reader.h"
#include "storage/blb_resumable_record.h"
#include "testing/scoped_data_root.h"
#include "testing/scoped_temp_dir.h"
#include "testing/storage_test_support.h"

namespace doridoraz {

// Test support: whole-file uploads against the local storage service, with files in a folder of the test's own and
// the application's data (where the part infos live) in one folder for the process: the client looks the documents
// folder up once per process.
class WholeFileUploadTest : public LocalStorageTest {
 protected:
  using Progress = std::tuple<int64_t, int64_t, int64_t>;

  void SetUp() override {
    static ScopedTempDir processDataRoot;
    setDataRoot(processDataRoot.path());
    LocalStorageTest::SetUp();
    configuration_->setCrc64Verifiable(true);
  }
  void TearDown() override {
    LocalStorageTest::TearDown();
    // Before the folder goes at exit.
    endUseOfDataRoot();
  }

  // A file of size bytes that no two seeds share.
  std::string writeFile(const std::string& name, size_t size, unsigned seed = 1) const {
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u + seed;
    for (char& c : bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state);
    }
    const std::string path = files_.file(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  // A file of size bytes that takes no room on disk.
  std::string sparseFile(const std::string& name, uint64_t size) const {
    const std::string path = files_.file(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, ::ftruncate(fd, static_cast<off_t>(size)));
    ::close(fd);
    return path;
  }
  // The number of entries in folder; 0 when it does not exist.
  static size_t filesIn(const std::string& folder) {
    std::error_code error;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::end(it);
         it.increment(error)) {
      ++count;
    }
    return count;
  }
  static std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  template <typename Request = BLBResumableUploadRequest>
  std::shared_ptr<Request> request(const std::string& path, uint64_t partSize = 262144,
                                   const std::string& key = "big") {
    auto made = std::make_shared<Request>();
    made->bucketName = "bkt";
    made->objectKey = key;
    made->uploadingFileURL = path;
    made->partSize = partSize;
    made->uploadProgress = [this](int64_t bytes, int64_t total, int64_t expected) {
      std::lock_guard<std::mutex> lock(progressMu_);
      progress_.emplace_back(bytes, total, expected);
    };
    if constexpr (std::is_same_v<Request, BLBResumableUploadRequest>) {
      made->recordDirectoryPath = records_.path();
    }
    return made;
  }

  std::vector<Progress> progress() {
    std::lock_guard<std::mutex> lock(progressMu_);
    return progress_;
  }

  // The part numbers of the part uploads the service read, in number order.
  std::vector<int> partsSent() const {
    std::vector<int> numbers;
    for (const LocalStorageRequest& sent : service_->requests()) {
      if (sent.method == "PUT" && sent.query.count("partNumber") != 0) {
        numbers.push_back(std::atoi(sent.query.at("partNumber").c_str()));
      }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
  // The requests with this method whose query names the given sub-resource.
  std::vector<LocalStorageRequest> requestsWith(const std::string& method, const std::string& name) const {
    std::vector<LocalStorageRequest> found;
    for (const LocalStorageRequest& sent : service_->requests()) {
      if (sent.method == method && sent.query.count(name) != 0) {
        found.push_back(sent);
      }
    }
    return found;
  }

  // The record file of a resumable (or sequential) upload of the file at path, as the client names it.
  std::string recordPath(const std::string& path, uint64_t partSize, bool sequential = false,
                         const std::string& key = "big") const {
    return records_.file(blb_recordFileName(*BLBUtil::fileMD5String(path), "bkt", key, partSize, sequential, true));
  }

  // Makes the service refuse the upload of part number, once.
  void failPartOnce(int number, int status = 400, const std::string& code = "InvalidArgument") {
    LocalStorageFault fault;
    fault.kind = LocalStorageFault::Kind::kAnswer;
    fault.status = status;
    fault.code = code;
    fault.whenMethod = "PUT";
    fault.whenQuery = {{"partNumber", std::to_string(number)}};
    fault.times = 1;
    service_->addFault(fault);
  }

  ScopedTempDir files_;
  ScopedTempDir records_;
  std::mutex progressMu_;
  std::vector<Progress> progress_;  // guarded by progressMu_
};

}  // namespace doridoraz
