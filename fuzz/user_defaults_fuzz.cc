// The user defaults file as found on disk (any bytes: a cut write, another program's file): every key reads by
// each typed reading, and a write over it leaves a file that reads back.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/user_defaults.h"

namespace {

const std::string& defaultsPath() {
  static const std::string path = [] {
    char folder[] = "/tmp/doridoraz-fuzz-defaults-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      std::abort();
    }
    return std::string(folder) + "/user-defaults.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  const std::string& path = defaultsPath();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  static const char* const kKeys[] = {"", "a", "key", "rtcId", "partnerId", "msgSequence", "isGetConfig", "seed"};
  {
    UserDefaults defaults(path);
    for (const char* key : kKeys) {
      (void)defaults.objectForKey(key);
      (void)defaults.stringForKey(key);
      (void)defaults.integerForKey(key);
      (void)defaults.doubleForKey(key);
      (void)defaults.boolForKey(key);
    }
    fuzzCheck(defaults.setString("written", "value").ok(), "a write replaces any file");
  }
  UserDefaults reread(path);
  fuzzCheck(reread.stringForKey("written") == "value", "what was written reads back");
  return 0;
}
