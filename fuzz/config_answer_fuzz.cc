// The provider's answer to the configuration query: its "model" text (JSON holding the demotion flag, the upload
// limits and a log-pull command) applied to monitoring. Input: one byte for the gateway's success flag, then the
// model text. Monitoring keeps its records under a data root in a folder of the run's own, and reaches no gateway.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/run_folder.h"
#include "monitor/PLXGorRequest.h"
#include "platform/data_root.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/user_defaults.h"
#include "service/config_answer.h"

namespace doridoraz {
namespace {

// Refuses every request, from the global queue, so that no upload leaves the machine.
class RefusingHttpClient final : public HttpClient {
 public:
  std::shared_ptr<HttpTransfer> send(HttpRequest, HttpCompletion completion) override {
    globalQueue().async([completion = std::move(completion)] {
      completion(Result::failure(HttpErrorCode::kCannotConnectToHost, "no gateway while fuzzing"));
    });
    return std::make_shared<NoTransfer>();
  }

 private:
  struct NoTransfer final : HttpTransfer {
    void cancel() override {}
  };
};

}  // namespace
}  // namespace doridoraz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  static const bool ready = [] {
    // At exit, the user defaults write what waits, and the root moves where nothing is kept, before its folder goes:
    // monitoring's queues and the library's exit would otherwise make it again.
    setDataRoot(fuzzRunFolder("doridoraz-fuzz-config", [] {
      UserDefaults::standard().synchronize();
      setDataRoot(kRefusedDataRoot);
    }));
    PLXGorRequest::setURLSession(std::make_shared<RefusingHttpClient>());
    return true;
  }();
  (void)ready;
  FuzzInput input(data, size);
  const bool success = (input.takeByte() & 1) != 0;
  Json::Value answer(Json::objectValue);
  answer["model"] = std::string(input.rest());
  applyConfigAnswer(success, std::string("message"), answer, "fuzz-user");
  return 0;
}
