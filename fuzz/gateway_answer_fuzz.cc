// Answer bodies of the monitoring gateway. Input: the API method name on the first line, then the body.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "monitor/PLXGorRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  FuzzInput input(data, size);
  const std::string method(input.takeUntil("\n"));
  const PLXGorAnswer answer = PLXGorRequest::answerOfBody(method, input.rest());
  fuzzCheck(!answer.success || answer.data.has_value(), "a successful answer carries its data");
  fuzzCheck(!answer.data || answer.data->isObject(), "an answer's data is an object");
  return 0;
}
