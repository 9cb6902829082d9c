// A child process of the download file tests: downloads its second argument into the file named by its first through
// BLBDownloadFile, and stops after the first half of the bytes, saying "half written" on its standard output, until a
// line comes on its standard input. The test kills it there, or lets it go on with "go"; it then says "committed" or
// "failed: <why>".
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "storage/blb_download_file.h"

namespace {

int download(const std::string& target, std::string_view contents) {
  doridoraz::BLBDownloadFile file(target);
  std::optional<doridoraz::Error> failed = file.open();
  if (!failed) {
    failed = file.write(contents.substr(0, contents.size() / 2));
  }
  if (!failed) {
    std::cout << "half written" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") {
      std::cout << "failed: not let go on" << std::endl;
      return 1;
    }
    failed = file.write(contents.substr(contents.size() / 2));
  }
  if (!failed) {
    failed = file.commit();
  }
  std::cout << (failed ? "failed: " + failed->description() : std::string("committed")) << std::endl;
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <target> <contents>\n", argv[0]);
    return 2;
  }
  return download(argv[1], argv[2]);
}
