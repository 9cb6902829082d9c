#pragma once

#include <optional>
#include <string>

namespace doridoraz {

// The dynamic loader's file when the process was started by running the loader as a program
// ("/lib64/ld-linux-x86-64.so.2 /path/to/host ...", as portable bundles that carry their own libraries start their
// programs, and as a program kept on a file system mounted noexec is started): the path the program asks for as its
// interpreter. The system then names the loader as the running program (/proc/self/exe), while the loader names the
// program it runs in the path the process was started by (AT_EXECFN, the path it opened the program by). None for a
// program that the system started itself, with or without an interpreter. Asks neither /proc nor the file system;
// any thread.
std::optional<std::string> dynamicLoaderRunAsProgram();

// The interpreter that the running program names (its dynamic loader); none for a static program.
std::optional<std::string> programInterpreter();

}  // namespace doridoraz
