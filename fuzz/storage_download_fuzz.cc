// A download to a file over one that holds something: the service's answer (its header lines, the CRC-64 it names
// among them, and the body in chunks) goes to the download's temporary file, and the CRC-64 check runs before the
// download takes the file's place. A download whose bytes fail the check leaves the file as it was and no temporary
// file; one that passes, or that has no CRC-64 to compare, replaces the file with exactly its bytes.
// Input: one byte for the chunk size and whether the service names the body's own CRC-64, then header lines
// ("Name: value") up to an empty line, then the body.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/atomic_file.h"
#include "platform/http_client.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBOperationType.h"
#include "storage/BLBResult.h"
#include "storage/NSMutableData_BLB_CRC.h"
#include "storage/blb_networking_internal.h"

namespace {

constexpr std::string_view kWhatWasThere = "what was there";

// A folder of this run's own, removed when the process ends (never destroyed before that).
const std::string& runFolder() {
  static const std::string* const folder = [] {
    auto* made = new std::string(std::filesystem::temp_directory_path().string() + "/storage-download-fuzz-XXXXXX");
    doridoraz::fuzzCheck(::mkdtemp(made->data()) != nullptr, "a folder for the downloads");
    std::atexit([] { std::filesystem::remove_all(runFolder()); });
    return made;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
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

  const std::string target = runFolder() + "/object";
  fuzzCheck(writeFileAtomically(target, kWhatWasThere).ok(), "the file that was there is written");

  auto parser = std::make_unique<BLBHttpResponseParser>(BLBOperationTypes::kGetObject);
  parser->setCrc64Verifiable(true);
  parser->setDownloadingFileURL(target);
  parser->consumeHttpResponse(response);
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    fuzzCheck(parser->consumeHttpResponseBody(body.substr(at, chunkSize)).isSucceeded(),
              "a download to a file takes every chunk");
  }
  const AsyncTask<std::shared_ptr<BLBResult>> built = parser->constructResultObject();
  fuzzCheck(built.isSucceeded() && built.result() != nullptr, "the download's result is built");
  const std::shared_ptr<BLBResult> result = built.result();

  BLBNetworkingRequestDelegate delegate;
  delegate.crc64Verifiable = true;
  delegate.internalRequest.url = "http://127.0.0.1/bkt/k";
  const std::optional<Error> mismatch = blb_networking_internal::crc64FailureOf(result.get(), delegate);
  const bool differs =
      result->remoteCRC64ecma && !result->remoteCRC64ecma->empty() && *result->remoteCRC64ecma != bodyCrc;
  fuzzCheck(mismatch.has_value() == differs, "exactly a service CRC-64 other than the body's fails the check");
  fuzzCheck(!namesItsOwnCrc || !mismatch, "the body's own CRC-64 passes");

  if (mismatch) {
    parser.reset();  // a download that is never committed goes with its parser
  } else {
    fuzzCheck(!parser->commitDownload().has_value(), "a download that passed takes the file's place");
  }
  const Expected<std::string> now = readWholeFile(target);
  fuzzCheck(now.ok() && *now == (mismatch ? kWhatWasThere : body),
            "the file holds what was there after a failed check, and the download's bytes after a passed one");
  const Expected<std::vector<std::string>> names = namesInFolder(HeldFolder(), runFolder());
  fuzzCheck(names.ok() && names->size() == 1, "no temporary file stays");
  return 0;
}
