/*
 * Tests the leftover cleaning on a fresh ScopedTempDir for each case: which names and kinds of
 * entry one cleaning removes, that a file locked through lockNewFile survives it, and that a
 * writer whose new file a cleaner took before the lock gets ENOENT. Every case cleans with kPrefix
 * and a six-character suffix, then checks what is left with lstat, fileContents or folderEntries.
 */
#include "platform/leftover_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

// Eleven characters, so with a suffix of 6 only names of exactly 17 characters that start with it
// qualify.
constexpr char kPrefix[] = ".store.tmp-";

// A descriptor closed when the test's scope ends.
class OpenFile {
 public:
  // Mode 0600 applies only when flags hold O_CREAT. A failed open is reported but leaves fd_ at -1
  // instead of ending the test, so get() may then return -1.
  explicit OpenFile(const std::string& path, int flags = O_RDONLY)
      : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0) << path;
  }
  // Skips close when the open failed and fd_ is -1.
  ~OpenFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int get() const { return fd_; }

 private:
  const int fd_;
};

// What stands in the folder under a name, and whether the cleaning removes it.
struct EntryCase {
  const char* name;
  const char* what;
  // Puts it at path; false when this process cannot (another user's file needs root).
  bool (*make)(const std::string& path, const std::string& elsewhere);
  // Whether the entry is gone after one cleaning with kPrefix and a suffix length of 6.
  bool removed;
};

// Writes "left" through the atomic writer, so the file ends closed and unlocked, as a run that
// died would leave it. The second argument is ignored.
bool plainFile(const std::string& path, const std::string&) { return writeFileAtomically(path, "left").ok(); }

// Each name has the prefix followed by six letters or digits except the rejects: "a1B2c" has five,
// "a1B2c34" seven, "a1B2_3" holds '_', and ".other" is another prefix. The link, folder and other
// user's cases all have valid names, so only the kind of entry can keep them.
const EntryCase kEntryCases[] = {
    {".store.tmp-a1B2c3", "a file of this user", plainFile, true},
    {".store.tmp-a1B2c", "a shorter random part", plainFile, false},
    {".store.tmp-a1B2c34", "a longer random part", plainFile, false},
    {".store.tmp-a1B2_3", "a random part that is no letter or digit", plainFile, false},
    {".other.tmp-a1B2c3", "another target's prefix", plainFile, false},
    {".store.tmp-link00", "a link to a file elsewhere",
     [](const std::string& path, const std::string& elsewhere) {
       // The target's name, "elsewhere", lacks the prefix, so the cleaner never takes it by name.
       // It is checked afterwards to show that the link was not followed.
       return plainFile(elsewhere, "") && ::symlink(elsewhere.c_str(), path.c_str()) == 0;
     },
     false},
    {".store.tmp-folder", "a folder",
     [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0700) == 0; }, false},
    {".store.tmp-others", "another user's file",
     [](const std::string& path, const std::string&) {
       // chown to another owner needs privilege. Without it the call fails with EPERM and make
       // returns false.
       return plainFile(path, "") && ::chown(path.c_str(), 65534, 65534) == 0;
     },
     false},
};

TEST(LeftoverFilesTest, RemovesOnlyTheUnlockedFilesOfThisUserUnderTheTargetsNames) {
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const std::string path = dir.file(c.name);
    const std::string elsewhere = dir.file("elsewhere");
    if (!c.make(path, elsewhere)) {
      // Any other failure means the case could not be built as described, so the test stops.
      ASSERT_EQ(EPERM, errno) << "only handing a file to another user may fail, for want of root";
      continue;
    }
    removeLeftoverFiles(dir.path(), kPrefix, 6);
    struct stat st {};
    // lstat checks the entry itself. For the link, this is the link and not the file it points to.
    EXPECT_EQ(c.removed, ::lstat(path.c_str(), &st) != 0);
    if (::lstat(elsewhere.c_str(), &st) == 0) {
      EXPECT_EQ("left", fileContents(elsewhere)) << "a link's target is never touched";
    }
  }
}

TEST(LeftoverFilesTest, AFileThatAWriterHoldsLockedStays) {
  ScopedTempDir dir;
  const std::string live = dir.file(".store.tmp-live01");
  const std::string dead = dir.file(".store.tmp-dead01");
  // O_EXCL makes a fresh file as a writer would. The lock taken next lasts while writer stays
  // open, through the cleaning below.
  OpenFile writer(live, O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(lockNewFile(writer.get(), live).ok());
  ASSERT_TRUE(writeFileAtomically(dead, "left").ok());

  removeLeftoverFiles(dir.path(), kPrefix, 6);

  // The unlocked dead01 is removed and the locked live01 stays, so exactly one entry remains.
  EXPECT_EQ(std::vector<std::string>{".store.tmp-live01"}, folderEntries(dir.path()));
}

TEST(LeftoverFilesTest, AWriterWhoseNewFileACleanerTookMakesAnother) {
  struct Case {
    const char* what;
    // Between the making and the lock; the descriptor the cleaner still holds, or -1.
    int (*cleaner)(const std::string& folder, const std::string& path);
  };
  // Both cases act in the gap between the writer making its file and locking it.
  const Case cases[] = {
      {"the cleaner removed it",
       [](const std::string& folder, const std::string&) {
         removeLeftoverFiles(folder, kPrefix, 6);
         // -1 tells the loop there is no descriptor to close.
         return -1;
       }},
      {"the cleaner holds it, about to remove it",
       [](const std::string&, const std::string& path) {
         // A second opening of the file holds the lock, so the writer's non-blocking flock fails
         // with EWOULDBLOCK.
         const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
         return fd;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const std::string path = dir.file(".store.tmp-new001");
    OpenFile writer(path, O_WRONLY | O_CREAT | O_EXCL);
    // Runs the cleaner after the file is made but before lockNewFile, which is the race under
    // test.
    const int cleaner = c.cleaner(dir.path(), path);
    Result locked = lockNewFile(writer.get(), path);
    // The removed case fails with ENOENT because fstat shows no links left. The held case fails
    // with ENOENT because the lock reports EWOULDBLOCK.
    EXPECT_EQ(ENOENT, locked.code()) << locked.message();
    if (cleaner >= 0) {
      ::close(cleaner);
    }
  }
}

}  // namespace
}  // namespace doridoraz
