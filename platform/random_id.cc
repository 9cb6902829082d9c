#include "platform/random_id.h"

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace doridoraz {

namespace {

// Fills out with count bytes of the kernel's generator; errno tells why not. The kernel keeps no state in the
// calling thread, so a thread still ending when the process exits leaves nothing behind.
bool fillFromKernel(unsigned char* out, size_t count) {
  for (size_t done = 0; done < count;) {
    const ssize_t got = ::getrandom(out + done, count - done, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// Counts the forks of the process: a child must not hand out the bytes its parent still holds.
std::atomic<uint64_t> forkCount{0};

// Random bytes for ids, taken from the kernel's generator a block at a time: one system call serves a few hundred
// ids. One pool per thread, so no lock.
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
    if (!fillFromKernel(pool.bytes, sizeof(pool.bytes))) {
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
  if (!fillFromKernel(reinterpret_cast<unsigned char*>(bytes.data()), count)) {
    return Result::fromErrno("getrandom", errno);
  }
  return bytes;
}

std::string newUuidString() {
  uuid_t id;
  // The bits come from the thread's block of the kernel's generator (libuuid's own asks the kernel, and the
  // process's ids, for every UUID); should that fail, libuuid's is taken.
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
