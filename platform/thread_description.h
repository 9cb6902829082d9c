#pragma once

#include <string>

namespace doridoraz {

// The calling thread described for a log line: "{number = <kernel thread id>, name = <thread name>}", the name
// empty when the thread has none. Made at the thread's first call and kept: a name given later is not seen. Any
// thread; the text is the thread's own and lives as long as it.
const std::string& currentThreadDescription();

}  // namespace doridoraz
