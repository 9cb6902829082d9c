// One monitoring gateway request against a local gateway that answers with zeros without end (for up to 5 s, the
// request's time-out): the growth of the process's peak resident memory over the request, as a multiple of the most
// the HTTP client collects of an answer's body (which must keep it within 2 x), and the time the request took as a
// share of its time-out. A first request to a gateway with a short answer warms the client up (its thread, libcurl),
// so that the peak is the zeros' own.
// Usage: monitor_gateway_flood_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "monitor/PLXGorRequest.h"
#include "monitor/PLXMonitorSettings.h"
#include "platform/http_client.h"
#include "testing/local_http_server.h"
#include "testing/resident_memory.h"

namespace {

using namespace doridoraz;
using namespace std::chrono_literals;

constexpr Duration kFloodTime = 5s;
constexpr double kMiB = 1024.0 * 1024.0;

std::unique_ptr<LocalHttpServer> startGateway(ScriptedHttpResponse answer) {
  auto server = LocalHttpServer::start({std::move(answer)});
  if (!server.ok()) {
    std::fprintf(stderr, "cannot start the local gateway: %s\n", server.result().message().c_str());
    std::exit(1);
  }
  return std::move(*server);
}

// Uploads a log line through the gateway at baseUrl and waits for its outcome: the gateway's or the transport's
// message.
std::string uploadTo(const std::string& baseUrl) {
  PLXMonitorSettings settings = PLXMonitorSettings::current();
  settings.gatewayBaseUrl = baseUrl;
  PLXMonitorSettings::set(settings);
  std::promise<std::string> answered;
  PLXGorRequest::uploadMonitorOrLoggerJsonInfo_complete(
      "{}", [&answered](bool, const std::optional<std::string>& message, const std::optional<Json::Value>&) {
        answered.set_value(message.value_or("(none)"));
      });
  return answered.get_future().get();
}

}  // namespace

int main() {
  ScriptedHttpResponse shortAnswer;
  shortAnswer.body = R"({"brontal_fenrik_sdk_log_upload_response": {"result": {"code": "OK", "msg": "fine"}}})";
  auto warm = startGateway(shortAnswer);
  ScriptedHttpResponse zeros;
  zeros.zeroBodyBytes = UINT64_MAX;
  zeros.zeroBodyTime = kFloodTime;
  auto flood = startGateway(zeros);

  PLXMonitorSettings settings;
  settings.gatewayAppKey = "12345678";
  settings.gatewayAppSecret = "0123456789abcdef0123456789abcdef";
  settings.gatewayTimeout = kFloodTime;
  PLXMonitorSettings::set(settings);
  (void)uploadTo(warm->url(""));

  const Expected<uint64_t> before = readResidentMemoryBytes();
  if (!before.ok() || !resetPeakResidentMemory()) {
    std::fprintf(stderr, "cannot read the resident memory or reset its peak\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string outcome = uploadTo(flood->url(""));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const Expected<uint64_t> peak = readPeakResidentMemoryBytes();
  if (!peak.ok()) {
    std::fprintf(stderr, "cannot read the peak resident memory\n");
    return 1;
  }
  const double growth = static_cast<double>(*peak > *before ? *peak - *before : 0);
  const double ratio = growth / static_cast<double>(kDefaultHttpMaxBodyBytes);
  std::printf(
      "one gateway request against zeros for %lld s: peak memory grew %.2f MiB = %.2f x the body maximum "
      "(%.0f MiB; at most 2 x)%s\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kFloodTime).count()), growth / kMiB,
      ratio, kDefaultHttpMaxBodyBytes / kMiB, ratio <= 2.0 ? "" : "  ** past 2 x **");
  std::printf("  it ended (\"%s\") after %.3f of its time-out\n", outcome.c_str(),
              took.count() / std::chrono::duration<double>(kFloodTime).count());
  return ratio <= 2.0 ? 0 : 1;
}
