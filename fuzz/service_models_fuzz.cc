// Dictionaries received from the signaling service and the host's token server, read into the service's models:
// envelopes with their sender, receiver and body (participants, ICE servers), tokens, broker parameters and media
// statistics. Every member is also read by each of the service's typed readings.

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "engine/safe_json.h"
#include "fuzz/fuzz_input.h"
#include "signaling/BodyModel.h"
#include "signaling/InfoModel.h"
#include "signaling/NVToken.h"
#include "signaling/Participant.h"
#include "signaling/StatisticModel.h"
#include "signaling/VEXOMqttParameterModel.h"
#include "signaling/model_readings.h"

namespace doridoraz {
namespace {

void readMembers(const Json::Value& dictionary, int depth) {
  if (depth > 64 || !dictionary.isObject()) {
    return;
  }
  for (const std::string& name : dictionary.getMemberNames()) {
    (void)readText(dictionary, name.c_str());
    (void)readNumber(dictionary, name.c_str());
    (void)readBool(dictionary, name.c_str());
    (void)readInteger(dictionary, name.c_str());
    (void)readUnsigned(dictionary, name.c_str(), std::numeric_limits<uint32_t>::max());
    (void)readUnsigned(dictionary, name.c_str(), std::numeric_limits<uint64_t>::max());
    readMembers(dictionary[name], depth + 1);
  }
}

}  // namespace
}  // namespace doridoraz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  Json::Value dictionary;
  if (!parseJsonObject(std::string_view(reinterpret_cast<const char*>(data), size), dictionary)) {
    return 0;
  }
  readMembers(dictionary, 0);

  const InfoModel envelope(dictionary);
  (void)envelope;
  const BodyModel body(dictionary);
  (void)body;
  const Participant participant(dictionary);
  fuzzCheck(participant.dictionaryWithObject().isObject(), "a participant writes as a dictionary");
  const NVToken token(dictionary);
  fuzzCheck(token.toDictionary().isObject(), "a token writes as a dictionary");
  const VEXOMqttParameterModel parameters(dictionary);
  (void)parameters;
  const StatisticModel statistics(dictionary);
  (void)statistics;
  return 0;
}
