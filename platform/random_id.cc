#include "platform/random_id.h"

#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <climits>

#include "platform/openssl_error.h"

namespace doridoraz {

Expected<std::string> randomBytes(size_t count) {
  std::string bytes(count, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  // RAND_bytes counts in int: fill large requests in chunks.
  for (size_t done = 0; done < count;) {
    int chunk = static_cast<int>(std::min<size_t>(count - done, INT_MAX));
    if (RAND_bytes(out + done, chunk) != 1) {
      return openSslFailure("RAND_bytes");
    }
    done += static_cast<size_t>(chunk);
  }
  return bytes;
}

std::string newUuidString() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

}  // namespace doridoraz
