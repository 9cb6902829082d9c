#include "platform/data_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/keychain.h"
#include "testing/data_root_folder.h"
#include "testing/no_free_descriptors.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

class DataRootTest : public ::testing::Test {
 protected:
  ~DataRootTest() override { setDataRoot(""); }

  ScopedTempDir dir_;
};

TEST_F(DataRootTest, FoldersLiveUnderTheRootAndAreMadeOwnerOnly) {
  ::umask(022);
  std::string root = dir_.file("host/data");
  setDataRoot(root + "/");

  EXPECT_EQ(root, dataRoot());
  EXPECT_EQ(root + "/Documents", foundFolder(documentsDirectory()));
  EXPECT_EQ(root + "/Library/Caches", foundFolder(cachesDirectory()));
  EXPECT_EQ(root + "/Library", foundFolder(libraryDirectory()));
  for (const char* folder :
       {"host", "host/data", "host/data/Documents", "host/data/Library", "host/data/Library/Caches"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(0700, fileMode(dir_.file(folder)));
  }
}

TEST_F(DataRootTest, FolderRemovedLaterIsMadeAgainOnTheNextRequest) {
  setDataRoot(dir_.path());
  std::string caches = foundFolder(cachesDirectory());
  ASSERT_EQ(0, ::rmdir(caches.c_str()));
  EXPECT_EQ(caches, foundFolder(cachesDirectory()));
  EXPECT_EQ(0700, fileMode(caches));
}

TEST_F(DataRootTest, DefaultFollowsXdgDataHomeThenHome) {
  ASSERT_EQ(0, ::setenv("HOME", dir_.path().c_str(), 1));

  ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", dir_.file("xdg").c_str(), 1));
  EXPECT_EQ(dir_.file("xdg/doridoraz"), dataRoot());

  // A relative or empty XDG_DATA_HOME is ignored.
  for (const char* xdg : {"relative/path", ""}) {
    SCOPED_TRACE(xdg);
    setDataRoot("");
    ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", xdg, 1));
    EXPECT_EQ(dir_.file(".local/share/doridoraz"), dataRoot());
  }

  setDataRoot("");
  ASSERT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
  EXPECT_EQ(dir_.file(".local/share/doridoraz"), dataRoot());
  EXPECT_EQ(dir_.file(".local/share/doridoraz/Documents"), foundFolder(documentsDirectory()));
  EXPECT_EQ(0700, fileMode(dir_.file(".local/share/doridoraz/Documents")));
}

// The default root of a user without a home folder lies in the folder every user can write in (a test folder stands
// in for /tmp).
class SharedDataRootTest : public DataRootTest {
 protected:
  SharedDataRootTest() {
    setSharedTemporaryFolderForTesting(dir_.path());
    EXPECT_EQ(0, ::setenv("HOME", dir_.path().c_str(), 1));
    EXPECT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
  }
  ~SharedDataRootTest() override { setSharedTemporaryFolderForTesting(""); }
};

TEST_F(SharedDataRootTest, FoldersOfTheUserAloneAreUsed) {
  ::umask(022);
  ASSERT_EQ(0, ::mkdir(dir_.file(".local").c_str(), 0755));
  EXPECT_EQ(dir_.file(".local/share/doridoraz/Documents"), foundFolder(documentsDirectory()));
  EXPECT_EQ(dir_.file(".local/share/doridoraz/Library/Caches"), foundFolder(cachesDirectory()));
  for (const char* folder : {".local/share", ".local/share/doridoraz", ".local/share/doridoraz/Library/Caches"}) {
    EXPECT_EQ(0700, fileMode(dir_.file(folder))) << folder;
  }
}

TEST_F(SharedDataRootTest, ARootThatAnotherUserCanReachOrLeadElsewhereIsRefused) {
  struct Case {
    const char* name;
    // Puts a level of the root in place; false when this process cannot (another user's folder needs root).
    bool (*make)(const std::string& local, const std::string& elsewhere);
    const char* why;
  };
  const Case cases[] = {
      {"a link to a folder elsewhere",
       [](const std::string& local, const std::string& elsewhere) {
         return ::mkdir(elsewhere.c_str(), 0700) == 0 && ::symlink(elsewhere.c_str(), local.c_str()) == 0;
       },
       " is a symbolic link"},
      {"another user's folder",
       [](const std::string& local, const std::string&) {
         return ::mkdir(local.c_str(), 0777) == 0 && ::chown(local.c_str(), 65534, 65534) == 0;
       },
       " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir shared;
    setSharedTemporaryFolderForTesting(shared.path());
    ASSERT_EQ(0, ::setenv("HOME", shared.path().c_str(), 1));
    setDataRoot("");
    const std::string local = shared.file(".local");
    if (!c.make(local, shared.file("elsewhere"))) {
      ASSERT_EQ(EPERM, errno) << "only making another user's folder may fail, for want of root";
      continue;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ("/dev/null/refused-data-root/Documents", foundFolder(documentsDirectory()));
    EXPECT_EQ("/dev/null/refused-data-root/Library", foundFolder(libraryDirectory()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, fileMode(shared.file("elsewhere/share"))) << "nothing is made through the link";
    EXPECT_EQ(-1, fileMode(local + "/share")) << "nothing is made in another user's folder";
    // The stores fail there rather than write where another user can reach, and find nothing kept.
    const std::string keychain = foundFolder(libraryDirectory()) + "/Keychain";
    EXPECT_EQ(ENOTDIR, makeFolders(keychain).code());
    EXPECT_EQ(Keychain::kItemNotFound, Keychain(keychain).loadItem("key_idfv").result().code());
    // Once for the root.
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_NE(std::string::npos, log.find("] data root " + shared.file(".local/share/doridoraz") +
                                          " refused: open: " + local + c.why + "; nothing is kept on disk\n"))
        << log;
  }
}

// Where a root comes from, each in a folder that every user can write in (with the sticky bit, as /tmp and /var/tmp
// have it).
enum class RootSource { kHost, kXdgDataHome, kSharedTemporaryFolder };

// What stands at the root's first level in that folder before the library's first use of it.
struct PlantedLevelCase {
  const char* name;
  // Puts it at level; false when this process cannot (another user's folder needs root).
  bool (*plant)(const std::string& level, const std::string& elsewhere);
  const char* why;  // after the level's path; none for the sound case
};
const PlantedLevelCase kPlantedLevelCases[] = {
    {"nothing", [](const std::string&, const std::string&) { return true; }, nullptr},
    {"a link to a folder elsewhere",
     [](const std::string& level, const std::string& elsewhere) {
       return ::mkdir(elsewhere.c_str(), 0700) == 0 && ::symlink(elsewhere.c_str(), level.c_str()) == 0;
     },
     " is a symbolic link"},
    {"another user's folder",
     [](const std::string& level, const std::string&) {
       return ::mkdir(level.c_str(), 0777) == 0 && ::chown(level.c_str(), 65534, 65534) == 0;
     },
     " belongs to another user"},
};

TEST_F(DataRootTest, EveryRootRefusesALinkOrAnotherUsersFolderWhereOthersCanWrite) {
  ::umask(022);
  for (RootSource source : {RootSource::kHost, RootSource::kXdgDataHome, RootSource::kSharedTemporaryFolder}) {
    for (const PlantedLevelCase& c : kPlantedLevelCases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(source)) + ": " + c.name);
      ScopedTempDir scratch;
      const std::string open = scratch.file("open");
      ASSERT_EQ(0, ::mkdir(open.c_str(), 0700));
      ASSERT_EQ(0, ::chmod(open.c_str(), 01777));
      ASSERT_EQ(0, ::setenv("HOME", dir_.path().c_str(), 1));
      ASSERT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
      // The shared temporary folder, under which a default root may have no link at all, is elsewhere but for the
      // user without a home folder: the open folder is another place others can write in, as /var/tmp is.
      setSharedTemporaryFolderForTesting(scratch.file("tmp"));
      std::string level;
      std::string root;
      switch (source) {
        case RootSource::kHost:
          level = open + "/host";
          root = level + "/data";
          setDataRoot(root);
          break;
        case RootSource::kXdgDataHome:
          level = open + "/xdg";
          root = level + "/doridoraz";
          ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", level.c_str(), 1));
          setDataRoot("");
          break;
        case RootSource::kSharedTemporaryFolder:
          // A user without a home folder: the test's open folder stands in for /tmp.
          setSharedTemporaryFolderForTesting(open);
          ASSERT_EQ(0, ::setenv("HOME", open.c_str(), 1));
          level = open + "/.local";
          root = level + "/share/doridoraz";
          setDataRoot("");
          break;
      }
      if (!c.plant(level, scratch.file("elsewhere"))) {
        ASSERT_EQ(EPERM, errno) << "only making another user's folder may fail, for want of root";
        continue;
      }
      testing::internal::CaptureStderr();
      const std::string documents = foundFolder(documentsDirectory());
      const std::string log = testing::internal::GetCapturedStderr();
      setSharedTemporaryFolderForTesting("");
      if (c.why == nullptr) {
        EXPECT_EQ(root + "/Documents", documents);
        for (std::string folder = root + "/Documents"; folder != open; folder = folder.substr(0, folder.rfind('/'))) {
          EXPECT_EQ(0700, fileMode(folder)) << folder;
        }
        EXPECT_EQ("", log);
        continue;
      }
      EXPECT_EQ("/dev/null/refused-data-root/Documents", documents);
      EXPECT_NE(std::string::npos,
                log.find("] data root " + root + " refused: open: " + level + c.why + "; nothing is kept on disk\n"))
          << log;
      EXPECT_EQ(std::vector<std::string>{}, folderEntries(scratch.file("elsewhere"))) << "nothing made through a link";
      EXPECT_EQ(std::vector<std::string>{}, folderEntries(level)) << "nothing made in another user's folder";
    }
  }
}

TEST_F(DataRootTest, ALinkWhereOnlyTheUserCanWriteIsFollowed) {
  // ~/.local/share leads to a folder elsewhere of the user's, as tools that keep settings in one place make it. The
  // shared temporary folder, under which a default root may have no link at all, is moved away from the test's folder.
  ScopedTempDir elsewhere;
  setSharedTemporaryFolderForTesting(elsewhere.path());
  ASSERT_TRUE(makeFolders(dir_.file("home/.local")).ok());
  ASSERT_TRUE(makeFolders(dir_.file("kept/share")).ok());
  ASSERT_EQ(0, ::symlink("../../kept/share", dir_.file("home/.local/share").c_str()));
  ASSERT_EQ(0, ::setenv("HOME", dir_.file("home").c_str(), 1));
  ASSERT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
  setDataRoot("");

  EXPECT_EQ(dir_.file("home/.local/share/doridoraz/Library"), foundFolder(libraryDirectory()));
  EXPECT_EQ(0700, fileMode(dir_.file("kept/share/doridoraz/Library")));
  setSharedTemporaryFolderForTesting("");
}

// A relative root, taken from the working folder "w/d" of a fresh top folder: where its folders are made and named, or
// why it is refused.
TEST_F(DataRootTest, ARelativeRootLeadsWhereItsPathSays) {
  struct Case {
    const char* root;
    const char* leadsTo;  // from the top folder; none when refused
    const char* why;      // of a refused root, whose folder "w" is another user's
  };
  const Case cases[] = {
      {"x", "w/d/x", nullptr},        {"./x/", "w/d/x", nullptr},
      {"../x", "w/x", nullptr},       {"../../x", "x", nullptr},
      {"a/../../b", "w/b", nullptr},  {"..", "w", nullptr},
      {"../../x/../y", "y", nullptr}, {"../x", nullptr, "open: .. belongs to another user"},
  };
  char old[PATH_MAX];
  ASSERT_NE(nullptr, ::getcwd(old, sizeof(old)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    ScopedTempDir top;
    ASSERT_TRUE(makeFolders(top.file("w/d")).ok());
    if (c.why != nullptr && ::chown(top.file("w").c_str(), 65534, 65534) != 0) {
      ASSERT_EQ(EPERM, errno) << "only handing a folder to another user may fail, for want of root";
      continue;
    }
    ASSERT_EQ(0, ::chdir(top.file("w/d").c_str()));
    setDataRoot(c.root);
    testing::internal::CaptureStderr();
    const std::string library = foundFolder(libraryDirectory());
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, ::chdir(old));
    if (c.why != nullptr) {
      EXPECT_EQ("/dev/null/refused-data-root/Library", library);
      EXPECT_NE(std::string::npos,
                log.find(std::string("] data root ") + c.root + " refused: " + c.why + "; nothing is kept on disk\n"))
          << log;
      EXPECT_EQ(std::vector<std::string>{"d"}, folderEntries(top.file("w"))) << "nothing made";
      continue;
    }
    EXPECT_EQ(dataRoot() + "/Library", library);
    struct stat named {};
    struct stat made {};
    EXPECT_EQ(0, ::stat((top.file("w/d") + "/" + library).c_str(), &named));
    ASSERT_EQ(0, ::stat(top.file(std::string(c.leadsTo) + "/Library").c_str(), &made)) << "made where the path leads";
    EXPECT_EQ(made.st_ino, named.st_ino);
    EXPECT_EQ(0700, fileMode(top.file(std::string(c.leadsTo) + "/Library")));
    EXPECT_EQ("", log);
  }
}

// A root that cannot be reached for a moment (no descriptor left) is not refused: that call fails, and the next one
// finds the root.
TEST_F(DataRootTest, APassingFailureFailsOnlyTheCallThatMetIt) {
  const std::string root = dir_.file("root");
  setDataRoot(root);
  testing::internal::CaptureStderr();
  {
    NoFreeDescriptors outOfDescriptors;
    for (Expected<std::string> folder : {documentsDirectory(), cachesDirectory(), libraryDirectory()}) {
      ASSERT_FALSE(folder.ok());
      EXPECT_EQ(EMFILE, folder.result().code());
      EXPECT_EQ("data root " + root + " cannot be reached now: open: Too many open files", folder.result().message());
    }
  }
  EXPECT_EQ(root + "/Library", foundFolder(libraryDirectory()));
  EXPECT_EQ(root + "/Documents", foundFolder(documentsDirectory()));
  EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "no refusal";

  // A store's path found at a use that meets it, and kept once found.
  const StorePath keychain(StorePath::Folder::kLibrary, "Keychain");
  setDataRoot(dir_.file("other"));
  EXPECT_EQ(dir_.file("other/Library/Keychain"), keychain.name()) << "where it is to be found";
  {
    NoFreeDescriptors outOfDescriptors;
    EXPECT_EQ(EMFILE, keychain.find().result().code());
  }
  EXPECT_EQ(dir_.file("other/Library/Keychain"), foundFolder(keychain.find()));
  setDataRoot(root);
  EXPECT_EQ(dir_.file("other/Library/Keychain"), foundFolder(keychain.find())) << "kept once found";
  EXPECT_EQ(dir_.file("other/Library/Keychain"), keychain.name());
}

TEST_F(DataRootTest, ConcurrentFirstRequestsAllFindTheFolder) {
  setDataRoot(dir_.file("root"));
  constexpr int kThreads = 8;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<int>> modes;
  for (int i = 0; i < kThreads; ++i) {
    modes.push_back(std::async(std::launch::async, [start, i] {
      start.wait();
      std::string folder = i % 2 == 0 ? foundFolder(cachesDirectory()) : foundFolder(documentsDirectory());
      return fileMode(folder);
    }));
  }
  go.set_value();
  for (auto& mode : modes) {
    EXPECT_EQ(0700, mode.get());
  }
}

// The library's background stores may still ask for their folders while the host's process exits.
TEST_F(DataRootTest, FoldersCanStillBeAskedForWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Long enough to be kept on the heap, where a text already destroyed would be read after it was freed.
  const std::string root = dir_.file("a-data-root-whose-path-is-longer-than-a-short-string");
  EXPECT_EXIT(
      {
        setDataRoot(root);
        std::thread([] {
          for (;;) {
            (void)documentsDirectory();
          }
        }).detach();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace doridoraz
