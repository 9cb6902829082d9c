// Successful answers of the object storage service (headers and body: listings, results of uploads, copies,
// multipart uploads, ACLs, callbacks) turned into each operation's result model, or refused for the length their
// head declares.
// Input: one byte choosing the operation, one byte for the chunk size and the CRC-64 check, then header lines
// ("Name: value") up to an empty line, then the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/async_task.h"
#include "platform/http_client.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBModel.h"
#include "storage/BLBOperationType.h"

namespace {

// Whether text is a decimal number above most, read digit by digit instead of converted.
bool decimalAbove(std::string_view text, size_t most) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  const std::string bound = std::to_string(most);
  return text.size() != bound.size() ? text.size() > bound.size() : text > std::string_view(bound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  FuzzInput input(data, size);
  const auto operation = static_cast<BLBOperationType>(input.takeByte() % 23);  // 22: outside the known ones
  const uint8_t shape = input.takeByte();
  const size_t chunkSize = (shape & 0x7f) + 1;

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

  BLBHttpResponseParser parser(operation);
  parser.setCrc64Verifiable((shape & 0x80) != 0);
  parser.consumeHttpResponse(response);
  const auto length = response.headers.find("Content-Length");
  const size_t most = operation == BLBOperationTypes::kGetObject ? BLBHttpResponseParser::kMostObjectBytesInMemory
                                                                 : BLBHttpResponseParser::kMostAnswerBytes;
  const bool refused = parser.refusalOfDeclaredLength(response).has_value();
  fuzzCheck(refused == (length != response.headers.end() && decimalAbove(length->second, most)),
            "exactly a decimal length above the maximum is refused");
  fuzzCheck(refused == parser.bodyRefusedForItsSize(), "the refusal is remembered");
  if (refused) {
    return 0;  // the transfer ends before its body
  }
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    fuzzCheck(parser.consumeHttpResponseBody(body.substr(at, chunkSize)).isSucceeded(),
              "a body kept in memory takes every chunk");
  }
  BLBResult common;
  BLBHttpResponseParser::parseResponseHeader_toResultObject(response, common);
  (void)BLBHttpResponseParser::parseResponseHeaderToGetMeta(response);
  const AsyncTask<std::shared_ptr<BLBResult>> result = parser.constructResultObject();
  fuzzCheck(result.isCompleted(), "the result is built at once");
  return 0;
}
