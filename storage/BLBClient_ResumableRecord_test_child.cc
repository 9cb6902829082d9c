// A child process of the resumable upload tests: uploads a file with resumableUpload (CRC-64 on) to bucket "bkt",
// key "big", of the local storage service at an endpoint, and stops at one moment of the upload, saying
// "paused <upload id>" on its standard output, until a line comes on its standard input. The test kills it there, or
// lets it go on with "go"; it then says "succeeded" or "failed: <why>". The moments:
//   last-part-infos-write  the last part's entry is about to reach the part-info file: its temporary file is complete
//                          and locked, about to be renamed over the file (the service holds every part by then);
//   part-infos-removal     the upload is complete, and its part-info file about to be removed;
//   record-removal         the upload is complete, and its record about to be removed.
// Arguments: <endpoint> <data root> <record folder> <file> <part size> <moment>.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "storage/BLBClient.h"
#include "storage/BLBClientConfiguration.h"
#include "storage/BLBCredentialProvider.h"
#include "storage/BLBUtil.h"
#include "storage/blb_resumable_record.h"
#include "storage/blb_task_error.h"
#include "testing/storage/fake_host_probes.h"

namespace doridoraz {
namespace {

class NoHttpdnsAnswer final : public BLBHttpdnsLookup {
 public:
  std::optional<std::string> asynGetIpByHost(const std::string&) override { return std::nullopt; }
};

// Says where the upload stands and waits for the test: "go" lets it go on; anything else, or the end of the input,
// stands for a crash there.
Result pause(const std::string& uploadId) {
  std::cout << "paused " << uploadId << std::endl;
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") {
    return Result::failure(Result::kGeneric, "not let go on");
  }
  return Result::success();
}

int upload(const std::string& endpoint, const std::string& recordFolder, const std::string& file, uint64_t partSize,
           const std::string& moment) {
  auto request = std::make_shared<BLBResumableUploadRequest>();
  request->bucketName = "bkt";
  request->objectKey = "big";
  request->uploadingFileURL = file;
  request->partSize = partSize;
  request->recordDirectoryPath = recordFolder;
  request->deleteUploadIdOnCancelling = false;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || partSize == 0) {
    std::cout << "failed: no file to upload" << std::endl;
    return 1;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  const uint64_t partCount = size / partSize + (size % partSize != 0 ? 1 : 0);
  const std::string partInfosFolder = blb_partInfosFolder() + "/";
  const std::string records = recordFolder + "/";

  // The hooks run on the upload's threads once the upload id is known and set in the request.
  std::mutex mu;
  uint64_t partInfosWrites = 0;  // guarded by mu
  if (moment == "last-part-infos-write") {
    setBeforeRenameHookForTesting([&](const std::string& path) {
      if (!path.starts_with(partInfosFolder)) {
        return Result::success();
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        if (++partInfosWrites != partCount) {
          return Result::success();
        }
      }
      return pause(request->uploadId.value_or(""));
    });
  } else if (moment == "part-infos-removal" || moment == "record-removal") {
    const std::string& folder = moment == "record-removal" ? records : partInfosFolder;
    setBeforeRemoveHookForTesting([&request, folder](const std::string& path) {
      return path.starts_with(folder) ? pause(request->uploadId.value_or("")) : Result::success();
    });
  } else {
    std::cout << "failed: no such moment" << std::endl;
    return 2;
  }

  auto configuration = std::make_shared<BLBClientConfiguration>();
  configuration->setCrc64Verifiable(true);
  BLBClient client(endpoint,
                   std::make_shared<BLBPlainTextAKSKPairCredentialProvider>("LocalAccessKeyId", "LocalAccessKeySecret"),
                   configuration);
  AsyncTask<std::shared_ptr<BLBResumableUploadResult>> task = client.resumableUpload(request);
  if (!task.waitUntilFinished(std::chrono::minutes(2))) {
    std::cout << "failed: the upload did not end" << std::endl;
    std::_Exit(1);  // the hooks still refer to what this function holds
  }
  setBeforeRenameHookForTesting(nullptr);
  setBeforeRemoveHookForTesting(nullptr);
  std::cout << (task.isSucceeded() ? std::string("succeeded") : "failed: " + blbErrorOfFailedTask(task).description())
            << std::endl;
  return task.isSucceeded() ? 0 : 1;
}

}  // namespace
}  // namespace doridoraz

int main(int argc, char** argv) {
  using namespace doridoraz;
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <endpoint> <data root> <record folder> <file> <part size> <moment>\n", argv[0]);
    return 2;
  }
  setDataRoot(argv[2]);
  // As the tests' own clients: the service's host lies on the client's service domain, and nothing of the machine's
  // settings or network leaks in.
  BLBUtil::setHostProbes(std::make_shared<FakeHostProbes>());
  BLBUtil::setHttpdnsLookup(std::make_shared<NoHttpdnsAnswer>());
  BLBUtilSettings settings = BLBUtil::settings();
  settings.publicDomainSuffix = ".blb.localhost";
  BLBUtil::setSettings(settings);
  return upload(argv[1], argv[3], argv[4], std::strtoull(argv[5], nullptr, 10), argv[6]);
}
