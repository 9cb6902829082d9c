// The host's ring tone file: any bytes decoded as a sound the way a player preparing to play reads it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const Expected<DecodedAudio> sound = decodeAudio(std::string_view(reinterpret_cast<const char*>(data), size));
  if (sound.ok()) {
    fuzzCheck(sound->sampleRate > 0 && sound->channels > 0 && sound->frames > 0, "a decoded sound has frames");
    (void)sound->duration();
  }
  return 0;
}
