#pragma once

#include <dirent.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace doridoraz {

// The temporary folder of the tests: $TMPDIR when it is a full path, else /tmp.
inline std::string temporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && base[0] == '/' ? base : "/tmp";
}

// Test support: a fresh folder for one test, made with mkdtemp in the temporary folder (or in base) and removed with
// all it holds when the object goes. One thread.
class ScopedTempDir {
 public:
  ScopedTempDir() : ScopedTempDir(temporaryFolder()) {}
  explicit ScopedTempDir(const std::string& base) {
    std::string pattern = base + "/doridoraz-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
      return;
    }
    path_ = buffer.data();
  }
  ~ScopedTempDir() {
    if (!path_.empty()) {
      ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
  }

  std::string path_;
};

// Test support: while it lives, an empty folder stands where the file at path was (the file waits beside it, its name
// followed by ".aside"), so that the path still opens but reading it fails with EISDIR, as a read from a failing disk
// fails. One thread.
class UnreadableFile {
 public:
  explicit UnreadableFile(std::string path) : path_(std::move(path)) {
    EXPECT_EQ(0, ::rename(path_.c_str(), aside().c_str())) << path_;
    EXPECT_EQ(0, ::mkdir(path_.c_str(), 0700)) << path_;
  }
  ~UnreadableFile() {
    EXPECT_EQ(0, ::rmdir(path_.c_str())) << path_;
    EXPECT_EQ(0, ::rename(aside().c_str(), path_.c_str())) << path_;
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

 private:
  std::string aside() const { return path_ + ".aside"; }

  const std::string path_;
};

// The permission bits of path, or -1 when it cannot be read.
inline int fileMode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Everything the file at path holds; empty when it cannot be read.
inline std::string fileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in folder (without "." and ".."), sorted; empty when it cannot be read.
inline std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace doridoraz
