#pragma once

namespace doridoraz {

// Gives the memory that the process's allocator keeps after frees back to the system. The C library's allocator
// keeps what each thread freed for that thread's later use, so after a conversation, whose engine and buffers were
// spread over several threads, the process would stay at its largest size. Any thread, but not the main queue: it
// walks the allocator's free lists under their locks, some tenths of a millisecond after a call. Does nothing under
// an allocator without such a call.
void returnFreedMemoryToSystem();

}  // namespace doridoraz
