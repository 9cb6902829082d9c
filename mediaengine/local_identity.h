#pragma once

#include <cstdint>
#include <string>

namespace doridoraz {

// The random values that identify one local session description: ICE credentials, a made-up certificate
// fingerprint (the stand-in has no certificate and encrypts nothing), the session id and the media sources.
struct LocalIdentity {
  uint64_t sessionId = 0;   // at most 62 bits, as session ids usually are
  std::string iceUfrag;     // 8 ICE characters
  std::string icePwd;       // 24 ICE characters
  std::string fingerprint;  // 32 bytes as upper-case hexadecimal pairs joined by ':'
  uint32_t audioSsrc = 0;
  uint32_t videoSsrc = 0;
  std::string cname;  // 16 ICE characters
};

// A fresh identity from the system's random source. Any thread.
LocalIdentity makeLocalIdentity();

}  // namespace doridoraz
