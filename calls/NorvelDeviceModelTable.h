#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// The device's marketing name for its machine identifier ("iPhone12,1" gives "iPhone 11", "x86_64" gives
// "Simulator x64"); absent for an identifier the fixed table of 102 names lacks. Any thread.
std::optional<std::string> modelNameOfMachine(std::string_view machineId);

}  // namespace doridoraz
