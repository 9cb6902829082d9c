/*
 * Makes a LocalIdentity with every value drawn straight from std::random_device: ICE-alphabet
 * strings, a 32-byte fingerprint text, a session id and two distinct SSRCs.
 */
#include "mediaengine/local_identity.h"

#include <random>
#include <string_view>

#include "platform/hex.h"

namespace doridoraz {

namespace {

// The characters that ICE allows in user fragments and passwords.
constexpr char kIceChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string iceText(std::random_device& random, size_t length) {
  // sizeof counts the closing NUL, so the top index is 63, the last of the 64 characters.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kIceChars) - 2);
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kIceChars[pick(random)]);
  }
  return text;
}

std::string fingerprintText(std::random_device& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  // 32 random bytes, each as hexUpper text, joined by 31 colons with none before the first.
  for (int i = 0; i < 32; ++i) {
    const char value = static_cast<char>(byte(random));
    if (i > 0) {
      text += ':';
    }
    text += hexUpper(std::string_view(&value, 1));
  }
  return text;
}

}  // namespace

LocalIdentity makeLocalIdentity() {
  std::random_device random;
  // Neither the session id nor an SSRC is ever 0.
  std::uniform_int_distribution<uint64_t> sessionIds(1, (uint64_t{1} << 62) - 1);
  std::uniform_int_distribution<uint32_t> ssrcs(1, UINT32_MAX);
  LocalIdentity identity;
  identity.sessionId = sessionIds(random);
  identity.iceUfrag = iceText(random, 8);
  identity.icePwd = iceText(random, 24);
  identity.fingerprint = fingerprintText(random);
  identity.audioSsrc = ssrcs(random);
  // Video redraws until it differs from audio.
  do {
    identity.videoSsrc = ssrcs(random);
  } while (identity.videoSsrc == identity.audioSsrc);
  identity.cname = iceText(random, 16);
  return identity;
}

}  // namespace doridoraz
