#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/plist_value.h"
#include "storage/BLBModel.h"
#include "storage/blb_resumable_record.h"

namespace doridoraz {

// The working state of one whole-file upload. Made and read on the upload's executor thread; while the parallel
// road runs, the recorded parts, the part-info dictionary, the uploaded byte count and the part failure are written
// by the part operations under BLBClient::lock().
struct BLBWholeFileUploadRun {
  std::shared_ptr<BLBMultipartUploadRequest> request;
  BLBResumableUploadRequest* resumableRequest = nullptr;  // the same request, when it is one
  bool resumable = false;
  bool sequential = false;

  uint64_t fileSize = 0;
  uint64_t partCount = 0;
  std::string filePath;

  std::vector<BLBPartInfo> uploadedParts;  // the parts known to be on the service
  std::set<int32_t> alreadyUploadedIndex;  // their numbers
  uint64_t uploadedLength = 0;
  PlistValue::Dictionary localPartInfos;  // part number in decimal -> the part's dictionary
  std::optional<std::string> recordFilePath;
  // Held while the run uses its record, and let go before the upload's task ends.
  std::unique_ptr<BLBRecordHold> recordHold;
  std::optional<std::string> localPartInfosPath;  // set only when the run resumed from a record
  std::optional<std::string> uploadId;
  std::optional<Error> partFailure;  // the first failure of the part road
  // The progress callback threw: no further part is sent, and the callback is not called again.
  std::atomic<bool> hostCallbackThrew{false};

  std::shared_ptr<BLBResumableUploadResult> result;  // once completed
};

// Where part number (from 1 to run.partCount) starts in the file and how long it is; the last part carries the
// remainder.
inline std::pair<uint64_t, uint64_t> blb_partRange(const BLBWholeFileUploadRun& run, uint64_t number) {
  const uint64_t partSize = run.request->partSize;
  const uint64_t start = partSize * (number - 1);
  const uint64_t length = number == run.partCount ? run.fileSize - partSize * (run.partCount - 1) : partSize;
  return {start, length};
}

}  // namespace doridoraz
