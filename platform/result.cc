#include "platform/result.h"

#include <cstring>

namespace doridoraz {

Result Result::fromErrno(const char* call, int err) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(err, buffer, sizeof(buffer));
  return Result(err == 0 ? kGeneric : err, std::string(call) + ": " + text);
}

}  // namespace doridoraz
