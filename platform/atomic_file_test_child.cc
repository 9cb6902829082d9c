// A child process of the atomic write tests: writes its second argument to the file named by its first with
// writeFileAtomically, and stops just before the rename (the temporary file complete and locked), saying "paused" on
// its standard output, until a line comes on its standard input. The test kills it there, or lets it go on with
// "go"; it then says "written" or "failed: <why>".
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <path> <contents>\n", argv[0]);
    return 2;
  }
  doridoraz::setBeforeRenameHookForTesting([](const std::string&) {
    std::cout << "paused" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") {
      return doridoraz::Result::failure(doridoraz::Result::kGeneric, "not let go on");
    }
    return doridoraz::Result::success();
  });
  doridoraz::Result written = doridoraz::writeFileAtomically(argv[1], argv[2]);
  std::cout << (written.ok() ? "written" : "failed: " + written.message()) << std::endl;
  return written.ok() ? 0 : 1;
}
