#pragma once

// A folder of the fuzz process's own, for a target whose code under test keeps files: made at the first call in the
// temporary folder ($TMPDIR, else /tmp) and removed with all it holds when the process exits normally, as every fuzz
// run that finds nothing does. A run that stops on a finding keeps it, beside the input that did it. One thread.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_input.h"

namespace doridoraz {

namespace fuzz_run_folder_internal {

struct State {
  std::string path;
  // Ends the code's use of the folder before it goes: code that writes there from threads of its own, or at exit,
  // would make it again.
  void (*endUse)() = nullptr;
};

inline State& state() {
  static State* const kept = new State();  // still there for the exit handler
  return *kept;
}

inline void removeAtExit() {
  State& folder = state();
  if (folder.endUse != nullptr) {
    folder.endUse();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder.path, ignored);
}

}  // namespace fuzz_run_folder_internal

// The folder, named "<name>-XXXXXX" in the temporary folder; endUse, when given, runs at exit before the folder is
// removed. Later calls give the same folder and ignore their arguments.
inline const std::string& fuzzRunFolder(const std::string& name, void (*endUse)() = nullptr) {
  fuzz_run_folder_internal::State& folder = fuzz_run_folder_internal::state();
  if (folder.path.empty()) {
    std::error_code failed;
    std::string pattern = (std::filesystem::temp_directory_path(failed) / (name + "-XXXXXX")).string();
    fuzzCheck(!failed && ::mkdtemp(pattern.data()) != nullptr, "a folder of the run's own is made");
    folder.path = pattern;
    folder.endUse = endUse;
    fuzzCheck(std::atexit(fuzz_run_folder_internal::removeAtExit) == 0, "the run's folder is removed at exit");
  }
  return folder.path;
}

}  // namespace doridoraz
