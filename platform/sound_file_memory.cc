/*
 * libsndfile's virtual I/O callbacks over bytes held in memory. Each callback takes the
 * SoundFileMemory passed as libsndfile's user data and works at its position. Reads copy from
 * view, and seeks stay within view's bounds. Writes grow written and point view at it, so later
 * reads and seeks see what was written.
 */
#include "platform/sound_file_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace doridoraz {

namespace {

SoundFileMemory& memoryOf(void* userData) { return *static_cast<SoundFileMemory*>(userData); }

sf_count_t length(void* userData) { return static_cast<sf_count_t>(memoryOf(userData).view.size()); }

sf_count_t seek(sf_count_t offset, int whence, void* userData) {
  SoundFileMemory& memory = memoryOf(userData);
  const sf_count_t size = static_cast<sf_count_t>(memory.view.size());
  sf_count_t base = 0;
  if (whence == SEEK_CUR) {
    base = memory.position;
  } else if (whence == SEEK_END) {
    base = size;
  } else if (whence != SEEK_SET) {
    return -1;
  }
  // Written so that no sum can overflow: the bytes are never longer than sf_count_t can count.
  if ((offset < 0 && -offset > base) || (offset > 0 && offset > size - base)) {
    return -1;
  }
  memory.position = base + offset;
  return memory.position;
}

sf_count_t read(void* destination, sf_count_t count, void* userData) {
  SoundFileMemory& memory = memoryOf(userData);
  const sf_count_t available = static_cast<sf_count_t>(memory.view.size()) - memory.position;
  // With count 10 and 4 bytes left, n is 4. A position past the end gives 0, not a negative count.
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, std::max<sf_count_t>(available, 0));
  if (n > 0) {
    std::memcpy(destination, memory.view.data() + memory.position, static_cast<size_t>(n));
    memory.position += n;
  }
  return n;
}

sf_count_t write(const void* source, sf_count_t count, void* userData) {
  SoundFileMemory& memory = memoryOf(userData);
  if (!memory.writable || count <= 0) {
    return 0;
  }
  const size_t at = static_cast<size_t>(memory.position);
  const size_t n = static_cast<size_t>(count);
  if (memory.written.size() < at + n) {
    memory.written.resize(at + n);
  }
  std::memcpy(memory.written.data() + at, source, n);
  // Re-pointed after each write, since resize may move written's buffer.
  memory.view = memory.written;
  memory.position += count;
  return count;
}

sf_count_t tell(void* userData) { return memoryOf(userData).position; }

}  // namespace

SF_VIRTUAL_IO soundFileMemoryIo() { return SF_VIRTUAL_IO{length, seek, read, write, tell}; }

}  // namespace doridoraz
