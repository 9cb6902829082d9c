#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "testing/scoped_temp_dir.h"

namespace doridoraz {

// Test support: the folder of a test whose death-test child runs the test again from the start ("threadsafe" style),
// so that both see the same files: taken from the environment variable the child inherits, else made (and kept in
// owned) and put in that variable.
inline std::string folderSharedWithChild(const char* variable, std::optional<ScopedTempDir>& owned) {
  const char* inherited = std::getenv(variable);
  if (inherited == nullptr) {
    owned.emplace();
  }
  const std::string folder = inherited != nullptr ? inherited : owned->path();
  EXPECT_EQ(0, ::setenv(variable, folder.c_str(), 1));
  return folder;
}

}  // namespace doridoraz
