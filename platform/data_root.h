#pragma once

#include <string>

namespace doridoraz {

// Where the library keeps its files: one data root set by the host, holding the application's "Documents" and
// "Library/Caches" folders and the preferences and keychain stores. The default is
// $XDG_DATA_HOME/doridoraz (or ~/.local/share/doridoraz, /tmp/.local/share/doridoraz without a home folder). Any root,
// the host's too, is refused when it cannot be made, or when a level of it that lies in a folder other users can write
// in (/tmp, or any folder writable by others) is a symbolic link, another user's folder or one that others can write
// in; elsewhere, a level of another user than root is refused, and links are followed (createFoldersOfThisUser). The
// default root under /tmp may have no link at all below /tmp. The folders of a refused root are named under
// "/dev/null/refused-data-root", where every store fails (ENOTDIR), and the refusal is written once to the platform
// log. Any thread.

// Sets the data root; call before the library's first use of it (tests point it at a fresh temporary folder).
// An empty path goes back to the default.
void setDataRoot(std::string path);
std::string dataRoot();
// The application's Documents and Caches folders; created (0700) on first request.
std::string documentsDirectory();
std::string cachesDirectory();
// The folder of the preferences and keychain stores; created (0700) on first request.
std::string libraryDirectory();

// Test seam: the folder taken for /tmp; empty goes back to /tmp.
void setSharedTemporaryFolderForTesting(std::string folder);

}  // namespace doridoraz
