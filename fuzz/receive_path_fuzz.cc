// Service envelopes received one after another by a signed-in façade, through the whole receive road on mock time: a
// fake broker session hands each payload to the real transport, signaling tool and façade (receive filters and
// stores, acknowledgement, the service's handlers, and the engine's messages into the real engine kit and native
// engine), with the timers that they start.
// Input: one setup byte (bit 0: sign in with a custom account), then the received messages, separated by NUL bytes
// (which JSON text never holds): each is one delivery byte followed by the payload. The delivery byte's two low bits
// choose the broker topic (the conference topic, the data topic, "$SYS/tokenExpireNotice",
// "$SYS/tokenInvalidNotice"), its six high bits how far mock time moves on afterwards, in quarter seconds.
// Each input signs in afresh and signs out at its end, so that a failure reproduces from its input alone. The engine's
// own probes (the number lookup, the speed tests) run on stand-in sockets, whatever addresses the input names.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/probe_standins.h"
#include "testing/service/signed_in_facade.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTopics[] = {"conf", "data", "$SYS/tokenExpireNotice", "$SYS/tokenInvalidNotice"};
constexpr Duration kTimeUnit = 250ms;

// One payload from the broker, then mock time moves on.
void receive(SignedInFacade& facade, uint8_t delivery, std::string_view payload) {
  facade.receive(payload, kTopics[delivery & 3]);
  if (const int units = delivery >> 2; units > 0) {
    facade.env().fastForwardBy(kTimeUnit * units);
  }
}

}  // namespace
}  // namespace doridoraz

// The façade and its engine threads live across inputs, so what one input allocates may rightly outlive it, and the
// check for leaks after each input would scan the whole heap every time. Leaks still show at exit and as growth past
// the memory limit. Flags given on the command line come after this one and win.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char noLeakCheckPerInput[] = "-detect_leaks=0";
  static std::vector<char*> arguments;
  arguments.assign(*argv, *argv + *argc);
  arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), noLeakCheckPerInput);
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size() - 1);
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  // Never destroyed: the façade and its engine threads outlive every input.
  static SignedInFacade* const facade = [] {
    ProbeStandins::install();
    return new SignedInFacade();
  }();
  FuzzInput input(data, size);
  const uint8_t setup = input.takeByte();
  fuzzCheck(facade->signIn((setup & 1) != 0), "the service is available once its registration is answered");
  for (std::string_view part : splitFuzzText(input.rest(), std::string_view("\0", 1))) {
    if (part.empty()) {
      continue;
    }
    receive(*facade, static_cast<uint8_t>(part.front()), part.substr(1));
  }
  facade->signOut();
  ProbeStandins::closeServerEnds();
  return 0;
}
