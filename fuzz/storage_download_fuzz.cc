// A download over a file that holds something, by two roads: to the file, and to the request's received-data
// callback. The service's answer (its header lines, the CRC-64 it names among them, and the body
// in chunks) goes through the transfer's callbacks, and the CRC-64 check runs before a download takes the file's
// place. Exactly an answer whose service CRC-64 differs from the body's fails the check, on either road. A download
// to the file that fails the check leaves the file as it was; one that passes, or that has no CRC-64 to compare,
// replaces the file with exactly its bytes. The received-data callback gets exactly the body, and the file stays as
// it was. No temporary file stays.
// Input: one byte for the chunk size and whether the service names the body's own CRC-64, then header lines
// ("Name: value") up to an empty line, then the body.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "fuzz/run_folder.h"
#include "platform/atomic_file.h"
#include "platform/http_client.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBOperationType.h"
#include "storage/BLBResult.h"
#include "storage/NSMutableData_BLB_CRC.h"
#include "storage/blb_networking_internal.h"

namespace {

using namespace doridoraz;

constexpr std::string_view kWhatWasThere = "what was there";

// The downloads' folder, removed when the process ends.
const std::string& runFolder() { return fuzzRunFolder("storage-download-fuzz"); }

// One download of the answer (head, then body in chunks of chunkSize) to target, or to the received-data callback
// (which appends to received) when one is given: the CRC-64 check's failure, after the download took the file's
// place when it passed.
std::optional<Error> download(const HttpResponse& head, std::string_view body, size_t chunkSize,
                              const std::string& target, std::string* received) {
  auto delegate = std::make_shared<BLBNetworkingRequestDelegate>();
  delegate->crc64Verifiable = true;
  delegate->internalRequest.method = "GET";
  delegate->internalRequest.url = "http://127.0.0.1/bkt/k";
  delegate->responseParser = std::make_shared<BLBHttpResponseParser>(BLBOperationTypes::kGetObject);
  delegate->responseParser->setCrc64Verifiable(true);
  // As in the client, a body that goes to the received-data callback has no file to go to.
  delegate->responseParser->setDownloadingFileURL(received != nullptr ? std::nullopt
                                                                      : std::optional<std::string>(target));
  if (received != nullptr) {
    delegate->onRecieveData = [received](std::string_view chunk) { received->append(chunk); };
  }
  BLBNetworking::SessionTask task;
  task.delegate = delegate;
  fuzzCheck(blb_networking_internal::didReceiveResponse(task, head).ok(), "the download's head is taken");
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    fuzzCheck(blb_networking_internal::didReceiveData(task, body.substr(at, chunkSize)).ok(),
              "the download takes every chunk");
  }
  const AsyncTask<std::shared_ptr<BLBResult>> built = delegate->responseParser->constructResultObject();
  fuzzCheck(built.isSucceeded() && built.result() != nullptr, "the download's result is built");
  std::optional<Error> mismatch = blb_networking_internal::crc64FailureOf(built.result().get(), *delegate);
  if (mismatch) {
    delegate->responseParser.reset();  // a download that is never committed goes with its parser
  } else {
    fuzzCheck(!delegate->responseParser->commitDownload().has_value(), "a download that passed takes its place");
  }
  return mismatch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t shape = input.takeByte();
  const size_t chunkSize = (shape & 0x7f) + 1;
  const bool namesItsOwnCrc = (shape & 0x80) != 0;

  HttpResponse response;
  response.statusCode = 200;
  for (std::string_view line : splitFuzzText(input.takeUntil("\n\n"), "\n")) {
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const size_t valueStart = line.find_first_not_of(' ', colon + 1);
      response.headers[std::string(line.substr(0, colon))] =
          std::string(valueStart == std::string_view::npos ? std::string_view() : line.substr(valueStart));
    }
  }
  const std::string_view body = input.rest();
  const std::string bodyCrc = std::to_string(blb_crc64(body));
  if (namesItsOwnCrc) {
    response.headers["x-blb-hash-crc64ecma"] = bodyCrc;
  }
  // Whether the service names a CRC-64 other than the body's.
  const auto named = response.headers.find("x-blb-hash-crc64ecma");
  const bool differs = named != response.headers.end() && !named->second.empty() && named->second != bodyCrc;

  const std::string target = runFolder() + "/object";
  for (const bool toCallback : {false, true}) {
    fuzzCheck(writeFileAtomically(target, kWhatWasThere).ok(), "the file that was there is written");
    std::string received;
    const std::optional<Error> mismatch = download(response, body, chunkSize, target, toCallback ? &received : nullptr);
    fuzzCheck(mismatch.has_value() == differs, "exactly a service CRC-64 other than the body's fails the check");
    fuzzCheck(!namesItsOwnCrc || !mismatch, "the body's own CRC-64 passes");
    const Expected<std::string> now = readWholeFile(target);
    if (toCallback) {
      fuzzCheck(received == body, "the received-data callback gets exactly the body");
      fuzzCheck(now.ok() && *now == kWhatWasThere, "a body that goes to the callback leaves the file as it was");
    } else {
      fuzzCheck(now.ok() && *now == (mismatch ? kWhatWasThere : body),
                "the file holds what was there after a failed check, and the download's bytes after a passed one");
    }
    const Expected<std::vector<std::string>> names = namesInFolder(HeldFolder(), runFolder());
    fuzzCheck(names.ok() && names->size() == 1, "no temporary file stays");
  }
  return 0;
}
