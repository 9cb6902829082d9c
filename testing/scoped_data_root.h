#pragma once

#include <string>

#include "platform/data_root.h"
#include "platform/user_defaults.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {

// Test support: ends the library's use of the data root in use, as a host could before it takes the root's folder
// away: the process's user defaults write what waits for their file, then the data root moves to kRefusedDataRoot,
// where every store fails and nothing is kept. A root removed while still in use comes back: the library writes a
// store's file taken away from under a running host again (the user defaults at a read and at exit, the
// received-message stores, the device id), and a walk to a root that is gone makes it anew. Test thread.
inline void endUseOfDataRoot() {
  UserDefaults::standard().synchronize();
  setDataRoot(kRefusedDataRoot);
}

// Test support: ends the library's use of the data root in use when it goes (endUseOfDataRoot), for a test that sets
// data roots in folders of its own: made after those folders, it goes before them. One thread.
class ScopedDataRootUse {
 public:
  ScopedDataRootUse() = default;
  ~ScopedDataRootUse() { endUseOfDataRoot(); }
  ScopedDataRootUse(const ScopedDataRootUse&) = delete;
  ScopedDataRootUse& operator=(const ScopedDataRootUse&) = delete;
};

// Test support: a fresh folder (ScopedTempDir) that is the library's data root while the object lives. When it goes,
// the library's use of the root ends (endUseOfDataRoot), then the folder is removed with all it holds. The fixtures
// that set a data root take it from here. One thread.
class ScopedDataRoot {
 public:
  ScopedDataRoot() { setDataRoot(dir_.path()); }
  // The folder made in base.
  explicit ScopedDataRoot(const std::string& base) : dir_(base) { setDataRoot(dir_.path()); }
  ~ScopedDataRoot() { endUseOfDataRoot(); }
  ScopedDataRoot(const ScopedDataRoot&) = delete;
  ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  // Removed after the destructor's body, once the root is no longer in use.
  ScopedTempDir dir_;
};

}  // namespace doridoraz
