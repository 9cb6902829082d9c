#include "monitor/PLXMonitorSettings.h"

#include <mutex>
#include <utility>

namespace doridoraz {

namespace {

struct SettingsState {
  std::mutex mu;
  // Guarded by mu.
  PLXMonitorSettings settings;
};

SettingsState& state() {
  static SettingsState* const instance = new SettingsState();  // kept for the life of the process
  return *instance;
}

}  // namespace

PLXMonitorSettings PLXMonitorSettings::current() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().settings;
}

void PLXMonitorSettings::set(PLXMonitorSettings settings) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().settings = std::move(settings);
}

}  // namespace doridoraz
