/*
 * Hands freed heap memory back to the system through glibc's malloc_trim, and does nothing under
 * any other C library.
 */
#include "platform/freed_memory.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace doridoraz {

void returnFreedMemoryToSystem() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace doridoraz
