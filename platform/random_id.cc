#include "platform/random_id.h"

#include <openssl/rand.h>
#include <pthread.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/openssl_error.h"

namespace doridoraz {

namespace {

// Counts the forks of the process: a child must not hand out the bytes its parent still holds.
std::atomic<uint64_t> forkCount{0};

// Random bytes for ids, taken from OpenSSL's generator a block at a time: one call to the generator, which has a
// cost of its own for every call, serves a few hundred ids. One pool per thread, so no lock.
struct IdRandomPool {
  unsigned char bytes[4096];
  size_t used = sizeof(bytes);
  uint64_t forks = 0;
};

bool takeIdRandom(unsigned char* out, size_t count) {
  static std::once_flag watchingForks;
  std::call_once(watchingForks, [] { pthread_atfork(nullptr, nullptr, [] { forkCount.fetch_add(1); }); });
  thread_local IdRandomPool pool;
  const uint64_t forks = forkCount.load();
  if (pool.used + count > sizeof(pool.bytes) || pool.forks != forks) {
    if (RAND_bytes(pool.bytes, sizeof(pool.bytes)) != 1) {
      return false;
    }
    pool.used = 0;
    pool.forks = forks;
  }
  std::memcpy(out, pool.bytes + pool.used, count);
  pool.used += count;
  return true;
}

}  // namespace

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
  // OpenSSL's generator makes the random bits without a system call (libuuid's own asks the kernel, and the
  // process's ids, for every UUID); should it fail, libuuid's is taken.
  if (takeIdRandom(id, sizeof(id))) {
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4: random
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  } else {
    uuid_generate_random(id);
  }
  // The 8-4-4-4-12 form, written here: libuuid's own goes through printf.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < sizeof(id); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(kHex[id[i] >> 4]);
    text.push_back(kHex[id[i] & 0xF]);
  }
  return text;
}

}  // namespace doridoraz
