#pragma once

#include <string>

namespace doridoraz {

// Where the library keeps its files: one data root set by the host, holding the application's "Documents" and
// "Library/Caches" folders and the preferences and keychain stores. The default is
// $XDG_DATA_HOME/doridoraz (or ~/.local/share/doridoraz). Any thread.

// Sets the data root; call before the library's first use of it (tests point it at a fresh temporary folder).
// An empty path goes back to the default.
void setDataRoot(std::string path);
std::string dataRoot();
// The application's Documents and Caches folders; created (0700) on first request.
std::string documentsDirectory();
std::string cachesDirectory();
// The folder of the preferences and keychain stores; created (0700) on first request.
std::string libraryDirectory();

}  // namespace doridoraz
