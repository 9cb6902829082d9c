#pragma once

namespace doridoraz {

// Gives the memory that the process's allocator keeps after frees back to the system. The C library's allocator
// keeps what each thread freed for that thread's later use, so after a conversation, whose engine and buffers were
// spread over several threads, the process would stay at its largest size. Any thread; a pass over the allocator's
// free lists, well under a millisecond for the library's own use. Does nothing under an allocator without such a
// call.
void returnFreedMemoryToSystem();

}  // namespace doridoraz
