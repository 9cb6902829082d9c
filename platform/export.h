#pragma once

// Marks what the library exports when it is built as a shared library: the classes a host uses and the C entry
// points. Everything else is compiled with hidden visibility and stays inside the library.
#define DORIDORAZ_EXPORT [[gnu::visibility("default")]]
