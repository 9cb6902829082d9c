#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/result.h"

namespace doridoraz {

// Test support: the folder that a data root's accessor gave (documentsDirectory(), ...), or an empty path, with the
// failure reported, when it gave none.
inline std::string foundFolder(const Expected<std::string>& folder) {
  EXPECT_TRUE(folder.ok()) << folder.result().message();
  return folder.ok() ? *folder : std::string();
}

}  // namespace doridoraz
