#pragma once

#include <sndfile.h>

#include <string>
#include <string_view>

namespace doridoraz {

// Sound file bytes in memory, reached by libsndfile through its virtual I/O (soundFileMemoryIo()). Reading covers
// view; writing, for callers that make sound files, grows written. One thread per object.
struct SoundFileMemory {
  // What a reader reads: bytes that outlive the open sound file.
  std::string_view view;
  // What a writer has written; view follows it.
  std::string written;
  sf_count_t position = 0;
  bool writable = false;
};

// libsndfile's virtual I/O over a SoundFileMemory given as its user data. Seeks outside the bytes fail; writing
// into a read-only memory writes nothing.
SF_VIRTUAL_IO soundFileMemoryIo();

}  // namespace doridoraz
