#include "platform/data_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app_bundle.h"
#include "platform/atomic_file.h"
#include "platform/keychain.h"
#include "platform/property_list.h"
#include "platform/sqlite_database.h"
#include "platform/user_defaults.h"
#include "testing/child_program.h"
#include "testing/data_root_folder.h"
#include "testing/folder_shared_with_child.h"
#include "testing/no_free_descriptors.h"
#include "testing/scoped_temp_dir.h"
#include "testing/unprivileged_child.h"

namespace doridoraz {
namespace {

// The application of the tests, as its Info.plist names it, and its folder below the base of the default roots.
constexpr char kBundleId[] = "com.example.host";
constexpr char kApplicationFolder[] = "/by-bundle-id/com.example.host";

// Makes folder the application's folder, with an Info.plist that names bundleId (none: no Info.plist).
void installApplication(const std::string& folder, const std::optional<std::string>& bundleId) {
  if (bundleId) {
    ASSERT_TRUE(writePropertyListFile(folder + "/Info.plist",
                                      PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", *bundleId}}))
                    .ok());
  }
  ASSERT_TRUE(setAppBundleDirectory(folder).ok());
}

class DataRootTest : public ::testing::Test {
 protected:
  DataRootTest() {
    installApplication(application_.path(), kBundleId);
    // Read now, so that children that run as another user know it too.
    EXPECT_EQ(kBundleId, mainBundleIdentifier());
  }
  ~DataRootTest() override {
    setDataRoot("");
    resetAppBundleDirectory();
  }

  ScopedTempDir dir_;
  ScopedTempDir application_;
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
  EXPECT_EQ(dir_.file("xdg/doridoraz") + kApplicationFolder, dataRoot());
  EXPECT_EQ(dir_.file("xdg/doridoraz"), earlierSharedDataRoot());

  // A relative or empty XDG_DATA_HOME is ignored.
  for (const char* xdg : {"relative/path", ""}) {
    SCOPED_TRACE(xdg);
    setDataRoot("");
    ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", xdg, 1));
    EXPECT_EQ(dir_.file(".local/share/doridoraz") + kApplicationFolder, dataRoot());
  }

  setDataRoot("");
  ASSERT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
  const std::string root = dir_.file(".local/share/doridoraz") + kApplicationFolder;
  EXPECT_EQ(root, dataRoot());
  EXPECT_EQ(dir_.file(".local/share/doridoraz"), earlierSharedDataRoot());
  EXPECT_EQ(root + "/Documents", foundFolder(documentsDirectory()));
  for (const std::string& folder : {root + "/Documents", root, dir_.file(".local/share/doridoraz/by-bundle-id")}) {
    EXPECT_EQ(0700, fileMode(folder)) << folder;
  }
  EXPECT_EQ((std::vector<std::string>{"by-bundle-id"}), folderEntries(dir_.file(".local/share/doridoraz")))
      << "nothing of the earlier shared root is made or used";

  // A root the host sets is taken as it is, with no earlier root.
  setDataRoot(dir_.file("host"));
  EXPECT_EQ(dir_.file("host"), dataRoot());
  EXPECT_EQ(std::nullopt, earlierSharedDataRoot());
}

TEST(ApplicationDataFolderTest, NamesEachBundleIdOrElseEachProgramByAFolderOfItsOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> bundleId;
    std::optional<std::string> program;
    std::string folder;
  };
  const std::optional<std::string> none;
  const std::string host = "/opt/hosts/host";
  const Case cases[] = {
      {"plain", "com.example.alpha", host, "by-bundle-id/com.example.alpha"},
      {"letters, digits, dot, underscore, dash kept", "Com.Example_9-x", none, "by-bundle-id/Com.Example_9-x"},
      {"a space and a percent sign", "com.example a%b", none, "by-bundle-id/com.example%20a%25b"},
      {"a slash", "com/example", none, "by-bundle-id/com%2Fexample"},
      {"only a slash", "/", none, "by-bundle-id/%2F"},
      {"dot", ".", none, "by-bundle-id/%2E"},
      {"dot dot", "..", none, "by-bundle-id/%2E."},
      {"a leading dot", ".hidden.app", none, "by-bundle-id/%2Ehidden.app"},
      {"a zero byte and a control byte", std::string("a\0b\n", 4), none, "by-bundle-id/a%00b%0A"},
      {"non-ASCII bytes", "com.example.\xc3\xa9t\xff", none, "by-bundle-id/com.example.%C3%A9t%FF"},
      {"200 bytes, kept", std::string(200, 'a'), none, "by-bundle-id/" + std::string(200, 'a')},
      {"201 bytes", std::string(201, 'a'), none,
       "by-bundle-id/sha256-a92efd82109373e58f9a2056dee01e807e216ce6075f7051207c0a9f7d666e50"},
      {"67 bytes, 201 once written out", std::string(67, '/'), none,
       "by-bundle-id/sha256-3eb1349aab9dc074e2028d6801ffe27e5de46b30e87a4e66e5fbb0b764f514e1"},
      // Without a bundle id, the program's file names the folder by the same rules: never a "/", ".", "..".
      {"no bundle id: the program", none, host, "by-program-path/%2Fopt%2Fhosts%2Fhost"},
      {"an empty bundle id: the program", "", host, "by-program-path/%2Fopt%2Fhosts%2Fhost"},
      {"another program of the same folder", none, "/opt/hosts/other", "by-program-path/%2Fopt%2Fhosts%2Fother"},
      {"odd bytes in the program's path", none, "/opt/a b/%/..\n", "by-program-path/%2Fopt%2Fa%20b%2F%25%2F..%0A"},
      {"201 bytes once written out", none, "/" + std::string(198, 'a'),
       "by-program-path/sha256-5666198e9b3c73a5c8228832a707734c25fe04c37f4142640c9445bcdac7c925"},
      {"nothing names it", none, none, "unknown-program"},
      {"an empty bundle id, nothing names it", "", "", "unknown-program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::string> folder = applicationDataFolder(c.bundleId, c.program);
    ASSERT_TRUE(folder.ok()) << folder.result().message();
    EXPECT_EQ(c.folder, *folder);
  }
}

// The running program's file, links resolved, as the system names it.
std::string thisProgram() {
  char program[PATH_MAX] = {};
  EXPECT_GT(::readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
  return program;
}

// What the application's Info.plist says names its default root; a root the host sets is taken as it is.
TEST_F(DataRootTest, TheDefaultRootIsTheApplicationsOwnNamedByItsBundleIdElseByItsProgram) {
  // Without a bundle id: the test program's own, whatever application folder the test set.
  const Expected<std::string> program = applicationDataFolder(std::nullopt, thisProgram());
  ASSERT_TRUE(program.ok() && program->starts_with("by-program-path/%2F")) << program.result().message();
  const std::string byProgram = "/" + *program;
  struct Case {
    const char* name;
    // The Info.plist's text; none for no file.
    std::optional<std::string> info;
    std::string folder;
  };
  const Case cases[] = {
      {"alpha", "<plist><dict><key>CFBundleIdentifier</key><string>com.example.alpha</string></dict></plist>",
       "/by-bundle-id/com.example.alpha"},
      {"beta", "<plist><dict><key>CFBundleIdentifier</key><string>com.example.beta</string></dict></plist>",
       "/by-bundle-id/com.example.beta"},
      {"odd", "<plist><dict><key>CFBundleIdentifier</key><string>../x y</string></dict></plist>",
       "/by-bundle-id/%2E.%2Fx%20y"},
      {"no bundle id", "<plist><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>",
       byProgram},
      {"an empty bundle id", "<plist><dict><key>CFBundleIdentifier</key><string></string></dict></plist>", byProgram},
      {"not a text", "<plist><dict><key>CFBundleIdentifier</key><integer>7</integer></dict></plist>", byProgram},
      {"a damaged file", "<plist><dict><key>CFBundleIdentifier</key>", byProgram},
      {"no Info.plist", std::nullopt, byProgram},
  };
  ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir application;
    if (c.info) {
      ASSERT_TRUE(writeFileAtomically(application.file("Info.plist"), *c.info).ok());
    }
    ASSERT_TRUE(setAppBundleDirectory(application.path()).ok());
    setDataRoot("");
    const std::string root = dir_.file("doridoraz") + c.folder;
    EXPECT_EQ(root, dataRoot());
    EXPECT_EQ(root + "/Library", foundFolder(libraryDirectory()));
    EXPECT_EQ(dir_.file("doridoraz"), earlierSharedDataRoot());
  }
  // Each application's files in its own folder, none in the base.
  EXPECT_EQ((std::vector<std::string>{"%2E.%2Fx%20y", "com.example.alpha", "com.example.beta"}),
            folderEntries(dir_.file("doridoraz/by-bundle-id")));
  EXPECT_EQ((std::vector<std::string>{"by-bundle-id", "by-program-path"}), folderEntries(dir_.file("doridoraz")));
}

// The keychain of the root that earlier versions shared, as an application reads its device id there: found where it
// is, by a walk that makes nothing, locks nothing and writes nothing; refused by the rules of a root.
TEST_F(DataRootTest, TheEarlierSharedRootIsOnlyRead) {
  ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1));
  setDataRoot("");
  const std::string base = dir_.file("doridoraz");
  Keychain earlier(StorePath::inEarlierSharedRoot(StorePath::Folder::kLibrary, "Keychain"));
  EXPECT_EQ(ENOENT, earlier.folder().result().code());
  EXPECT_EQ(Keychain::kItemNotFound, earlier.loadItem("key_idfv").result().code()) << "no earlier root";
  EXPECT_EQ(-1, fileMode(base + "/Library")) << "nothing made";

  // As an earlier version left it, with its lock file held by a run of that version.
  ASSERT_TRUE(Keychain(base + "/Library/Keychain").saveItem("key_idfv", "the earlier id").ok());
  ASSERT_TRUE(writeFileAtomically(base + "/data-root.lock", "").ok());
  const int earlierLock = ::open((base + "/data-root.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(earlierLock, LOCK_EX | LOCK_NB));
  EXPECT_EQ(Keychain::kItemNotFound, Keychain::standard().loadItem("key_idfv").result().code())
      << "the application's own root holds none of it";
  const Expected<std::string> found = earlier.loadItem("key_idfv");
  EXPECT_EQ("the earlier id", found.ok() ? *found : found.result().message());
  EXPECT_EQ(base + "/Library/Keychain", foundFolder(earlier.folder()));
  const Result saved = earlier.saveItem("key_idfv", "another id");
  EXPECT_EQ(EROFS, saved.code()) << saved.message();
  ::close(earlierLock);
  const int lock = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(0, ::flock(lock, LOCK_EX | LOCK_NB)) << "not locked";
  ::close(lock);
  EXPECT_EQ((std::vector<std::string>{"Library", "by-bundle-id", "data-root.lock"}), folderEntries(base));
  EXPECT_EQ(std::vector<std::string>{"Keychain"}, folderEntries(base + "/Library")) << "nothing made or written";
  EXPECT_EQ("the earlier id", *Keychain(base + "/Library/Keychain").loadItem("key_idfv"));

  // A host's root has none.
  setDataRoot(dir_.file("host"));
  EXPECT_EQ(Keychain::kItemNotFound, earlier.loadItem("key_idfv").result().code());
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
  const std::string root = std::string(".local/share/doridoraz") + kApplicationFolder;
  EXPECT_EQ(dir_.file(root + "/Documents"), foundFolder(documentsDirectory()));
  EXPECT_EQ(dir_.file(root + "/Library/Caches"), foundFolder(cachesDirectory()));
  for (const std::string& folder :
       {std::string(".local/share"), std::string(".local/share/doridoraz"),
        std::string(".local/share/doridoraz/by-bundle-id"), root, root + "/Library/Caches"}) {
    EXPECT_EQ(0700, fileMode(dir_.file(folder))) << folder;
  }
}

TEST_F(SharedDataRootTest, ARootThatAnotherUserCanReachOrLeadElsewhereIsRefused) {
  struct Case {
    const char* name;
    // Puts a level of a root in place; false when this process cannot (another user's folder needs root).
    bool (*make)(const std::string& level, const std::string& elsewhere);
    const char* why;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir shared;
    setSharedTemporaryFolderForTesting(shared.path());
    ASSERT_EQ(0, ::setenv("HOME", shared.path().c_str(), 1));
    setDataRoot("");
    // Both the root in the home folder and the user's own root that it gives way to.
    const std::string local = shared.file(".local");
    const std::string own = shared.file("doridoraz-" + std::to_string(::geteuid()));
    if (!c.make(local, shared.file("elsewhere")) || !c.make(own, shared.file("elsewhere-too"))) {
      ASSERT_EQ(EPERM, errno) << "only making another user's folder may fail, for want of root";
      continue;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ("/dev/null/refused-data-root/Documents", foundFolder(documentsDirectory()));
    EXPECT_EQ("/dev/null/refused-data-root/Library", foundFolder(libraryDirectory()));
    const std::string log = testing::internal::GetCapturedStderr();
    for (const char* elsewhere : {"elsewhere", "elsewhere-too"}) {
      EXPECT_EQ(std::vector<std::string>{}, folderEntries(shared.file(elsewhere))) << "nothing is made through a link";
    }
    EXPECT_EQ(-1, fileMode(local + "/share")) << "nothing is made in another user's folder";
    EXPECT_EQ(-1, fileMode(own + "/by-bundle-id")) << "nothing is made in another user's folder";
    // The stores fail there rather than write where another user can reach, and find nothing kept.
    const std::string keychain = foundFolder(libraryDirectory()) + "/Keychain";
    EXPECT_EQ(ENOTDIR, makeFolders(keychain).code());
    EXPECT_EQ(Keychain::kItemNotFound, Keychain(keychain).loadItem("key_idfv").result().code());
    // Once for the root.
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_NE(std::string::npos,
              log.find("] data root " + shared.file(".local/share/doridoraz") + kApplicationFolder +
                       " refused: open: " + local + c.why + "; data root " + own + kApplicationFolder +
                       " refused too: open: " + own + c.why + "; nothing is kept on disk\n"))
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
      const std::string shared = scratch.file("tmp");
      ASSERT_EQ(0, ::mkdir(shared.c_str(), 0700));
      ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
      setSharedTemporaryFolderForTesting(shared);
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
          root = level + "/doridoraz" + kApplicationFolder;
          ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", level.c_str(), 1));
          setDataRoot("");
          break;
        case RootSource::kSharedTemporaryFolder:
          // A user without a home folder: the test's open folder stands in for /tmp.
          setSharedTemporaryFolderForTesting(open);
          ASSERT_EQ(0, ::setenv("HOME", open.c_str(), 1));
          level = open + "/.local";
          root = level + "/share/doridoraz" + kApplicationFolder;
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
      // A default root (of $XDG_DATA_HOME, or of a home that is the shared temporary folder itself) gives way to the
      // user's own root in the shared temporary folder; the host's is refused for good.
      const std::string sharedRoot = (source == RootSource::kXdgDataHome ? shared : open) + "/doridoraz-" +
                                     std::to_string(::geteuid()) + kApplicationFolder;
      const bool givesWay = source != RootSource::kHost;
      EXPECT_EQ(givesWay ? sharedRoot + "/Documents" : "/dev/null/refused-data-root/Documents", documents);
      EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
      EXPECT_NE(std::string::npos,
                log.find("] data root " + root + " refused: open: " + level + c.why +
                         (givesWay ? "; data root " + sharedRoot + " used instead\n" : "; nothing is kept on disk\n")))
          << log;
      EXPECT_EQ(std::vector<std::string>{}, folderEntries(scratch.file("elsewhere"))) << "nothing made through a link";
      EXPECT_EQ(std::vector<std::string>{}, folderEntries(level)) << "nothing made in another user's folder";
    }
  }
}

// The earlier shared root of a user whose home is the shared temporary folder, read by the rules of a root there: a
// link or another user's folder on its way is refused, and nothing is read through it.
TEST_F(SharedDataRootTest, TheEarlierSharedRootIsReadByTheRulesOfARoot) {
  for (const PlantedLevelCase& c : kPlantedLevelCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir shared;
    setSharedTemporaryFolderForTesting(shared.path());
    ASSERT_EQ(0, ::setenv("HOME", shared.path().c_str(), 1));
    setDataRoot("");
    const std::string base = shared.file(".local/share/doridoraz");
    ASSERT_TRUE(makeFolders(base).ok());
    // An item where the planted level leads, and one in the earlier root for the sound case.
    const std::string elsewhere = shared.file("elsewhere");
    if (!c.plant(base + "/Library", elsewhere)) {
      ASSERT_EQ(EPERM, errno) << "only making another user's folder may fail, for want of root";
      continue;
    }
    const bool isLink = c.why != nullptr && std::string(c.why) == " is a symbolic link";
    if (c.why == nullptr || isLink) {
      ASSERT_TRUE(Keychain((isLink ? elsewhere : base + "/Library") + "/Keychain").saveItem("key_idfv", "an id").ok());
    }
    const Expected<std::string> found =
        Keychain(StorePath::inEarlierSharedRoot(StorePath::Folder::kLibrary, "Keychain")).loadItem("key_idfv");
    if (c.why == nullptr) {
      EXPECT_EQ("an id", found.ok() ? *found : found.result().message());
    } else {
      EXPECT_FALSE(found.ok());
      EXPECT_EQ("open: " + base + "/Library" + c.why, found.result().message());
    }
    EXPECT_EQ(base + kApplicationFolder + "/Documents", foundFolder(documentsDirectory())) << "the own root is used";
  }
  setSharedTemporaryFolderForTesting("");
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

  EXPECT_EQ(dir_.file("home/.local/share/doridoraz") + kApplicationFolder + "/Library",
            foundFolder(libraryDirectory()));
  EXPECT_EQ(0700, fileMode(dir_.file("kept/share/doridoraz") + kApplicationFolder + "/Library"));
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
      {"../../x/../y", "y", nullptr}, {"../x", nullptr, "/w belongs to another user"},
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
    // The working folder as the system names it, with no link on its way.
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(top.path().c_str(), real));
    // Without its trailing slash.
    std::string given = c.root;
    if (given.back() == '/') {
      given.pop_back();
    }
    EXPECT_EQ(std::string(real) + "/w/d/" + given, dataRoot()) << "taken from the working folder";
    if (c.why != nullptr) {
      EXPECT_EQ("/dev/null/refused-data-root/Library", library);
      EXPECT_NE(std::string::npos, log.find("] data root " + dataRoot() + " refused: open: " + real + c.why +
                                            "; nothing is kept on disk\n"))
          << log;
      EXPECT_EQ(std::vector<std::string>{"d"}, folderEntries(top.file("w"))) << "nothing made";
      continue;
    }
    EXPECT_EQ(dataRoot() + "/Library", library);
    struct stat named {};
    struct stat made {};
    EXPECT_EQ(0, ::stat(library.c_str(), &named));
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

  // A store's folder is looked for at each use: one that meets a passing failure fails alone, and the store follows
  // the root in use.
  const StorePath keychain(StorePath::Folder::kLibrary, "Keychain");
  setDataRoot(dir_.file("other"));
  EXPECT_EQ(dir_.file("other/Library/Keychain"), keychain.name()) << "where it is to be found";
  {
    NoFreeDescriptors outOfDescriptors;
    EXPECT_EQ(EMFILE, keychain.find().result().code());
    EXPECT_EQ(EMFILE, keychain.ownFolder(FolderTrust::kThisUser).result().code());
  }
  EXPECT_EQ(dir_.file("other/Library/Keychain"), foundFolder(keychain.find()));
  setDataRoot(root);
  EXPECT_EQ(dir_.file("root/Library/Keychain"), foundFolder(keychain.find()));
  EXPECT_EQ(dir_.file("root/Library/Keychain"), keychain.name());
}

// Nor does a default root give way to the shared one for a passing failure.
TEST_F(DataRootTest, ADefaultRootThatCannotBeReachedForAMomentIsKept) {
  ASSERT_EQ(0, ::setenv("HOME", dir_.file("home").c_str(), 1));
  ASSERT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
  const std::string shared = dir_.file("tmp");
  ASSERT_EQ(0, ::mkdir(shared.c_str(), 01777));
  setSharedTemporaryFolderForTesting(shared);
  setDataRoot("");
  const std::string root = dir_.file("home/.local/share/doridoraz") + kApplicationFolder;
  testing::internal::CaptureStderr();
  {
    NoFreeDescriptors outOfDescriptors;
    EXPECT_EQ(EMFILE, documentsDirectory().result().code());
  }
  EXPECT_EQ(root + "/Documents", foundFolder(documentsDirectory()));
  EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "no refusal";
  EXPECT_EQ(std::vector<std::string>{}, folderEntries(shared));
  setSharedTemporaryFolderForTesting("");
}

// Takes the calling process into a user and mount namespace of its own, where a read-only file system is put over
// folder, as a read-only home is. False when this machine lets it make no namespace or mount there. One thread.
bool mountReadOnlyFileSystemOver(const std::string& folder) {
  const std::string uid = std::to_string(::geteuid());
  const std::string gid = std::to_string(::getegid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return false;
  }
  // The user and group keep their ids in the namespace.
  auto write = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
      ::close(fd);
    }
    return written;
  };
  return write("/proc/self/setgroups", "deny") && write("/proc/self/uid_map", uid + " " + uid + " 1") &&
         write("/proc/self/gid_map", gid + " " + gid + " 1") &&
         ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "mode=0700") == 0;
}

// What keeps the user from making the first level of a data root in its home folder "home", for good.
struct StayingFailureCase {
  const char* name;
  // Whether it holds for an unprivileged user only (as root, the child drops to one).
  bool asUnprivilegedUser;
  // Makes it at home, in the child before it drops to that user: false when this machine cannot.
  bool (*make)(const std::string& home);
  // Takes it away again, in the child; none when the child cannot.
  void (*undo)(const std::string& home);
  const char* why;
};
const StayingFailureCase kStayingFailureCases[] = {
    {"a home of mode 0500", true,
     [](const std::string& home) {
       EXPECT_EQ(0, ::mkdir(home.c_str(), 0700));
       handToChild(home);
       return ::chmod(home.c_str(), 0500) == 0;
     },
     [](const std::string& home) { EXPECT_EQ(0, ::chmod(home.c_str(), 0700)); }, "mkdir: Permission denied"},
    {"a home of another user (only for a test run as root)", true,
     [](const std::string& home) { return childIsAnotherUser() && ::mkdir(home.c_str(), 0755) == 0; }, nullptr,
     "mkdir: Permission denied"},
    {"a read-only file system", false,
     [](const std::string& home) { return ::mkdir(home.c_str(), 0700) == 0 && mountReadOnlyFileSystemOver(home); },
     [](const std::string& home) {
       EXPECT_EQ(0, ::mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, "mode=0700"));
     },
     "mkdir: Read-only file system"},
};

TEST_F(DataRootTest, ARootOutOfReachForGoodIsRefusedOnceAndOnlyTheDefaultGivesWayToTheSharedOne) {
  for (const StayingFailureCase& c : kStayingFailureCases) {
    for (const bool hostsRoot : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (hostsRoot ? ", the host's root" : ", the default root"));
      ScopedTempDir top(temporaryFolderForChild());
      if (c.asUnprivilegedUser) {
        handToChild(top.path());
      }
      const std::string home = top.file("home");
      const std::string root = hostsRoot ? home + "/data" : home + "/.local/share/doridoraz" + kApplicationFolder;
      const std::string shared = top.file("tmp");
      ASSERT_EQ(0, ::mkdir(shared.c_str(), 0700));
      ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
      const bool ran = ranInChild(
          [&] { return c.make(home); },
          [&] {
            // The user's own root in the shared temporary folder.
            const std::string sharedRoot = shared + "/doridoraz-" + std::to_string(::geteuid()) + kApplicationFolder;
            setSharedTemporaryFolderForTesting(shared);
            EXPECT_EQ(0, ::setenv("HOME", home.c_str(), 1));
            EXPECT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
            setDataRoot(hostsRoot ? root : "");
            const std::string used = hostsRoot ? std::string(kRefusedDataRoot) : sharedRoot;
            testing::internal::CaptureStderr();
            EXPECT_EQ(used + "/Documents", foundFolder(documentsDirectory()));
            // Once refused, the root is not walked again in the run, not even when what stood on its way has gone.
            if (c.undo != nullptr) {
              c.undo(home);
            }
            EXPECT_EQ(used + "/Library", foundFolder(libraryDirectory()));
            EXPECT_EQ(used + "/Documents", foundFolder(documentsDirectory()));
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(-1, fileMode(home + (hostsRoot ? "/data" : "/.local"))) << "nothing made in the home folder";
            EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
            EXPECT_NE(std::string::npos, log.find("] data root " + root + " refused: " + c.why +
                                                  (hostsRoot ? "; nothing is kept on disk\n"
                                                             : "; data root " + sharedRoot + " used instead\n")))
                << log;
            if (hostsRoot) {
              EXPECT_EQ(root, dataRoot());
              EXPECT_EQ(std::vector<std::string>{}, folderEntries(shared)) << "the host's root gives way to none";
            } else {
              EXPECT_EQ(sharedRoot, dataRoot());
              EXPECT_EQ(0700, fileMode(sharedRoot + "/Library"));
            }
          },
          c.asUnprivilegedUser);
      if (!ran) {
        std::printf("not run here: %s\n", c.name);
      }
    }
  }
}

// Users of one machine without a usable home (one they may not write in), each run of each a process of its own: each
// keeps a root of its own in the shared temporary folder from run to run; the one whose files are in the base that
// every such user had before keeps its application's root there, and can read what the earlier shared root holds;
// one whose base another user made first is refused, with one line, and keeps nothing there.
TEST_F(DataRootTest, EachUserWithoutAHomeKeepsARootOfItsOwnThatNoOtherUserCanTake) {
  if (!childIsAnotherUser()) {
    std::printf("not run here: it needs users other than the test's\n");
    return;
  }
  ScopedTempDir top;
  ASSERT_EQ(0, ::chmod(top.path().c_str(), 0755));
  const std::string shared = top.file("tmp");
  ASSERT_EQ(0, ::mkdir(shared.c_str(), 0700));
  ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
  // As the home of a service account often is: no such folder, and none can be made.
  const std::string home = "/nonexistent";
  const uid_t earlier = kUnprivilegedId;
  const uid_t later = kUnprivilegedId - 1;
  const uid_t blocked = kUnprivilegedId - 2;
  // The first of them ran an earlier version, which kept its files in the one root that every such user had.
  const std::string earlierBase = shared + "/.local/share/doridoraz";
  ranInChild(
      [] { return true; },
      [&] {
        ASSERT_TRUE(makeFolders(".local/share/doridoraz/Library/Keychain", FolderTrust::kOwnedBelowStart, shared).ok());
        ASSERT_EQ(0, ::chdir((earlierBase + "/Library/Keychain").c_str()));
        ASSERT_TRUE(Keychain(".").saveItem("key_idfv", "the earlier id").ok());
      },
      true, earlier);
  // Another user made the base of the third one first, open to all.
  const std::string blockedBase = shared + "/doridoraz-" + std::to_string(blocked);
  ASSERT_EQ(0, ::mkdir(blockedBase.c_str(), 0700));
  ASSERT_EQ(0, ::chmod(blockedBase.c_str(), 0777));
  ASSERT_EQ(0, ::chown(blockedBase.c_str(), later, later));

  struct UserCase {
    uid_t user;
    std::string base;  // empty: refused
    const char* inEarlierRoot;
  };
  const UserCase cases[] = {
      {earlier, earlierBase, "the earlier id"},
      {later, shared + "/doridoraz-" + std::to_string(later), nullptr},
      {blocked, "", nullptr},
  };
  for (int run = 1; run <= 2; ++run) {
    for (const UserCase& c : cases) {
      SCOPED_TRACE("run " + std::to_string(run) + " of user " + std::to_string(c.user));
      ranInChild(
          [] { return true; },
          [&] {
            EXPECT_EQ(0, ::setenv("HOME", home.c_str(), 1));
            EXPECT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
            setSharedTemporaryFolderForTesting(shared);
            setDataRoot("");
            testing::internal::CaptureStderr();
            Keychain keychain(StorePath(StorePath::Folder::kLibrary, "Keychain"), [](const std::string&) {});
            const Expected<std::string> found = keychain.loadItem("key_idfv");
            const std::string made = "the id of user " + std::to_string(c.user);
            if (c.base.empty() || run == 1) {
              EXPECT_EQ(Keychain::kItemNotFound, found.result().code()) << found.result().message();
              EXPECT_EQ(!c.base.empty(), keychain.saveItem("key_idfv", made).ok());
            } else {
              ASSERT_TRUE(found.ok()) << found.result().message();
              EXPECT_EQ(made, *found) << "kept from run to run";
            }
            const Expected<std::string> inEarlier =
                Keychain(StorePath::inEarlierSharedRoot(StorePath::Folder::kLibrary, "Keychain")).loadItem("key_idfv");
            if (c.inEarlierRoot != nullptr) {
              EXPECT_EQ(c.inEarlierRoot, inEarlier.ok() ? *inEarlier : inEarlier.result().message());
            } else {
              EXPECT_FALSE(inEarlier.ok());
            }
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
            const std::string homeRefused = "] data root " + home + "/.local/share/doridoraz" + kApplicationFolder +
                                            " refused: mkdir: Permission denied; ";
            if (c.base.empty()) {
              EXPECT_NE(std::string::npos, log.find(homeRefused + "data root " + blockedBase + kApplicationFolder +
                                                    " refused too: open: " + blockedBase +
                                                    " belongs to another user; nothing is kept on disk\n"))
                  << log;
            } else {
              EXPECT_NE(std::string::npos,
                        log.find(homeRefused + "data root " + c.base + kApplicationFolder + " used instead\n"))
                  << log;
              EXPECT_EQ(c.base + kApplicationFolder, dataRoot());
              EXPECT_EQ(c.base, earlierSharedDataRoot());
            }
          },
          true, c.user);
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, folderEntries(blockedBase)) << "nothing made in another user's folder";
  struct stat own {};
  ASSERT_EQ(0, ::lstat(cases[1].base.c_str(), &own));
  EXPECT_EQ(later, own.st_uid);
  EXPECT_EQ(0700u, own.st_mode & 07777);
  EXPECT_EQ((std::vector<std::string>{"Library", "by-bundle-id"}), folderEntries(earlierBase));
  EXPECT_EQ(std::vector<std::string>{"Keychain"}, folderEntries(earlierBase + "/Library"))
      << "the earlier shared root is only read";
}

TEST_F(DataRootTest, ADefaultRootWhoseSharedRootIsRefusedTooKeepsNothing) {
  // The home folder is a file; the shared folder holds a link where the user's own folder must be.
  const std::string home = dir_.file("home");
  ASSERT_TRUE(writeFileAtomically(home, "").ok());
  const std::string shared = dir_.file("tmp");
  ASSERT_EQ(0, ::mkdir(shared.c_str(), 01777));
  const std::string sharedRoot = shared + "/doridoraz-" + std::to_string(::geteuid());
  ASSERT_EQ(0, ::symlink(dir_.path().c_str(), sharedRoot.c_str()));
  setSharedTemporaryFolderForTesting(shared);
  ASSERT_EQ(0, ::setenv("HOME", home.c_str(), 1));
  ASSERT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
  setDataRoot("");
  testing::internal::CaptureStderr();
  EXPECT_EQ("/dev/null/refused-data-root/Documents", foundFolder(documentsDirectory()));
  EXPECT_EQ("/dev/null/refused-data-root/Library", foundFolder(libraryDirectory()));
  const std::string log = testing::internal::GetCapturedStderr();
  setSharedTemporaryFolderForTesting("");
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_NE(std::string::npos,
            log.find("] data root " + home + "/.local/share/doridoraz" + kApplicationFolder +
                     " refused: open: " + home + " is not a folder; data root " + sharedRoot + kApplicationFolder +
                     " refused too: open: " + sharedRoot + " is a symbolic link; nothing is kept on disk\n"))
      << log;
  EXPECT_EQ(-1, fileMode(dir_.file("Documents"))) << "nothing made through the link";
}

// The names in folder and below it, each with the folders that lead to it ("Documents/cache.sqlite-wal").
std::vector<std::string> treeEntries(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    entries.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A host's stores in its root in the shared temporary folder, while the host runs: a cleaner of that folder takes the
// tree away, and another user (an unprivileged child) makes it again, open to all, with an empty write-ahead log of
// its own where the cache's goes, or no one does. The host (the test) opens its stores again afterwards: the cache
// whose connection a passing failure closed, a store whose connection stayed open and now needs a journal, the user
// defaults and the keychain.
TEST_F(DataRootTest, AStoreOpenedAgainAfterItsTreeWasPutBackByAnotherUserWritesNothingBelowIt) {
  for (const bool putBack : {true, false}) {
    SCOPED_TRACE(putBack ? "put back by another user" : "put back by no one");
    if (putBack && !childIsAnotherUser()) {
      std::printf("not run here: it needs a user other than the test's\n");
      continue;
    }
    ScopedTempDir top;
    ASSERT_EQ(0, ::chmod(top.path().c_str(), 0755));
    const std::string shared = top.file("tmp");
    ASSERT_EQ(0, ::mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    // No usable home: the user's own root in the shared temporary folder.
    ASSERT_TRUE(writeFileAtomically(top.file("home"), "").ok());
    ASSERT_EQ(0, ::setenv("HOME", top.file("home").c_str(), 1));
    ASSERT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
    setSharedTemporaryFolderForTesting(shared);
    setDataRoot("");
    testing::internal::CaptureStderr();
    std::vector<std::string> storeFailures;
    std::string root;
    std::string firstLevel;
    auto failureLine = [&storeFailures](const std::string& line) { storeFailures.push_back(line); };
    {
      UserDefaults defaults(StorePath(StorePath::Folder::kLibrary, "user-defaults.json"), nullptr, failureLine);
      Keychain keychain(StorePath(StorePath::Folder::kLibrary, "Keychain"), failureLine);
      SqliteDatabaseQueue cache(StorePath(StorePath::Folder::kDocuments, "cache.sqlite"),
                                {SqliteJournal::kWriteAheadLog});
      SqliteDatabaseQueue journaled(StorePath(StorePath::Folder::kDocuments, "journaled.sqlite"));
      auto store = [](SqliteDatabaseQueue& queue, const std::string& row) {
        return queue.inDatabase([&row](SqliteDatabase& db) {
          if (Result made = db.execute("CREATE TABLE IF NOT EXISTS rows (text TEXT)"); !made.ok()) {
            return made;
          }
          return db.execute("INSERT INTO rows VALUES (?)", {row});
        });
      };
      for (SqliteDatabaseQueue* queue : {&cache, &journaled}) {
        const Result stored = store(*queue, "a secret row");
        ASSERT_TRUE(stored.ok()) << stored.message();
      }
      ASSERT_TRUE(keychain.saveItem("key_idfv", "an id").ok());
      defaults.setString("secret", "a secret value");
      defaults.synchronize();
      // A passing failure closed the cache's connection; the other one stays open.
      cache.close();
      (void)testing::internal::GetCapturedStderr();
      root = dataRoot();
      ASSERT_TRUE(root.starts_with(shared + "/")) << root;
      // The root's level in the shared temporary folder, and the levels from there to the root.
      std::vector<std::string> levels;
      for (size_t slash = root.find('/', shared.size() + 1);; slash = root.find('/', slash + 1)) {
        levels.push_back(root.substr(0, slash));
        if (slash == std::string::npos) {
          break;
        }
      }
      firstLevel = levels.front();
      for (const char* folder : {"/Documents", "/Library", "/Library/Keychain"}) {
        levels.push_back(root + folder);
      }

      testing::internal::CaptureStderr();
      std::filesystem::remove_all(firstLevel);
      if (putBack) {
        runInChild([&] {
          for (const std::string& level : levels) {
            EXPECT_EQ(0, ::mkdir(level.c_str(), 0777));
            EXPECT_EQ(0, ::chmod(level.c_str(), 0777));
          }
          const int wal = ::open((root + "/Documents/cache.sqlite-wal").c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
          EXPECT_GE(wal, 0);
          EXPECT_EQ(0, ::fchmod(wal, 0666));
          ::close(wal);
        });
      }
      const Result cached = store(cache, "another secret row");
      // The connection that stayed open finds its file taken away with the folder it holds, and puts what it holds in
      // a new file in the tree as a walk finds it now; where the walk refuses the tree, the store fails, and so does
      // the next, the connection keeping its rows.
      Result journal = store(journaled, "another secret row");
      EXPECT_EQ(!putBack, journal.ok()) << journal.message();
      journal = store(journaled, "another secret row");
      const Result saved = keychain.saveItem("key_idfv", "another id");
      defaults.setString("secret", "another secret value");
      defaults.synchronize();
      EXPECT_EQ(!putBack, cached.ok()) << cached.message();
      EXPECT_EQ(!putBack, journal.ok()) << journal.message();
      EXPECT_EQ(!putBack, saved.ok()) << saved.message();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    setSharedTemporaryFolderForTesting("");
    if (putBack) {
      EXPECT_EQ((std::vector<std::string>{"Documents", "Documents/cache.sqlite-wal", "Library", "Library/Keychain"}),
                treeEntries(root))
          << "nothing made below another user's folder";
      EXPECT_EQ(0u, fileContents(root + "/Documents/cache.sqlite-wal").size()) << "nothing written there";
      EXPECT_EQ(2, std::count(log.begin(), log.end(), '\n')) << log;
      EXPECT_NE(std::string::npos, log.find("] data root " + root + " refused: open: " + firstLevel +
                                            " belongs to another user; nothing is kept on disk\n"))
          << log;
      EXPECT_NE(std::string::npos, log.find("] SQLite database " + root +
                                            "/Documents/journaled.sqlite was taken away while open, and no new file "
                                            "can be made in its place now ("))
          << log;
      EXPECT_FALSE(storeFailures.empty());
      continue;
    }
    // The tree made again by the host, its own, with the root's lock taken again.
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
    EXPECT_NE(std::string::npos, log.find("] SQLite database " + root +
                                          "/Documents/journaled.sqlite was taken away while open: what it held is in "
                                          "a new file in its place\n"))
        << log;
    EXPECT_EQ(std::vector<std::string>{}, storeFailures);
    EXPECT_EQ(0700, fileMode(root));
    const Expected<std::string> item = Keychain(root + "/Library/Keychain").loadItem("key_idfv");
    EXPECT_EQ("another id", item.ok() ? *item : item.result().message());
    EXPECT_NE(std::string::npos, fileContents(root + "/Library/user-defaults.json").find("another secret value"));
    const int lock = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_NE(0, ::flock(lock, LOCK_EX | LOCK_NB)) << "held by the host";
    ::close(lock);
  }
}

// A host that changes its working folder after setting a relative root keeps every store in the first tree.
TEST_F(DataRootTest, ARelativeRootIsTakenFromTheWorkingFolderWhenItIsSet) {
  char old[PATH_MAX];
  ASSERT_NE(nullptr, ::getcwd(old, sizeof(old)));
  ASSERT_TRUE(makeFolders(dir_.file("first")).ok());
  ASSERT_TRUE(makeFolders(dir_.file("second")).ok());
  ASSERT_EQ(0, ::chdir(dir_.file("first").c_str()));
  setDataRoot("data");
  UserDefaults defaults(StorePath(StorePath::Folder::kLibrary, "user-defaults.json"));
  defaults.setString("before", "moving");
  defaults.synchronize();

  ASSERT_EQ(0, ::chdir(dir_.file("second").c_str()));
  Keychain keychain(StorePath(StorePath::Folder::kLibrary, "Keychain"));
  const Result saved = keychain.saveItem("key_idfv", "an id");
  defaults.setString("after", "moving");
  defaults.synchronize();
  ASSERT_EQ(0, ::chdir(old));

  EXPECT_TRUE(saved.ok()) << saved.message();
  const Expected<std::string> item = Keychain(dir_.file("first/data/Library/Keychain")).loadItem("key_idfv");
  ASSERT_TRUE(item.ok()) << item.result().message();
  EXPECT_EQ("an id", *item);
  const std::optional<Json::Value> values =
      UserDefaults::valuesFromText(fileContents(dir_.file("first/data/Library/user-defaults.json")));
  ASSERT_TRUE(values);
  EXPECT_EQ("moving", (*values)["before"].asString());
  EXPECT_EQ("moving", (*values)["after"].asString());
  EXPECT_EQ(std::vector<std::string>{}, folderEntries(dir_.file("second")));
}

TEST_F(DataRootTest, ARelativeRootIsRefusedWhenTheWorkingFolderCannotBeTaken) {
  char old[PATH_MAX];
  ASSERT_NE(nullptr, ::getcwd(old, sizeof(old)));
  const std::string gone = dir_.file("gone");
  ASSERT_EQ(0, ::mkdir(gone.c_str(), 0700));
  ASSERT_EQ(0, ::chdir(gone.c_str()));
  ASSERT_EQ(0, ::rmdir(gone.c_str()));
  testing::internal::CaptureStderr();
  setDataRoot("data");
  const std::string documents = foundFolder(documentsDirectory());
  const std::string library = foundFolder(libraryDirectory());
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(0, ::chdir(old));
  EXPECT_EQ("/dev/null/refused-data-root/Documents", documents);
  EXPECT_EQ("/dev/null/refused-data-root/Library", library);
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_NE(std::string::npos,
            log.find("] data root data refused: getcwd: No such file or directory; nothing is kept on disk\n"))
      << log;
}

// A folder on the way that the user may pass through but not list, as /home often is.
TEST_F(DataRootTest, ARootBeyondAFolderThatMayBePassedButNotListedIsUsed) {
  for (const mode_t mode : {0711, 0311}) {
    SCOPED_TRACE(mode);
    ScopedTempDir top(temporaryFolderForChild());
    runBeyondAFolderPassedNotListed(top, mode, [&](const std::string& home) {
      setSharedTemporaryFolderForTesting(top.file("tmp"));
      EXPECT_EQ(0, ::setenv("HOME", home.c_str(), 1));
      EXPECT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
      setDataRoot("");
      testing::internal::CaptureStderr();
      const std::string root = home + "/.local/share/doridoraz" + kApplicationFolder;
      EXPECT_EQ(root + "/Documents", foundFolder(documentsDirectory()));
      // An id kept for the next run.
      const Result saved = Keychain(StorePath(StorePath::Folder::kLibrary, "Keychain")).saveItem("key_idfv", "an id");
      EXPECT_TRUE(saved.ok()) << saved.message();
      EXPECT_EQ("", testing::internal::GetCapturedStderr());
      const Expected<std::string> item = Keychain(root + "/Library/Keychain").loadItem("key_idfv");
      ASSERT_TRUE(item.ok()) << item.result().message();
      EXPECT_EQ("an id", *item);
      EXPECT_EQ(0700, fileMode(root + "/Library/Keychain"));
    });
  }
}

// A default root that its user may write in and pass through but not list (mode 0300) is the application's still: it
// is neither refused nor left for the root under /tmp, and what it keeps is there for the next run.
TEST_F(DataRootTest, ADefaultRootThatItsUserMayNotListIsKept) {
  const ScopedTempDir home(temporaryFolderForChild());
  handToChild(home.path());
  runInChild([&] {
    const std::string root = home.file(".local/share/doridoraz") + kApplicationFolder;
    ASSERT_TRUE(makeFolders(root).ok());
    ASSERT_EQ(0, ::chmod(root.c_str(), 0300));
    setSharedTemporaryFolderForTesting(home.file("tmp"));
    EXPECT_EQ(0, ::setenv("HOME", home.path().c_str(), 1));
    EXPECT_EQ(0, ::unsetenv("XDG_DATA_HOME"));
    setDataRoot("");
    testing::internal::CaptureStderr();
    EXPECT_EQ(root + "/Documents", foundFolder(documentsDirectory()));
    const Result saved = Keychain(StorePath(StorePath::Folder::kLibrary, "Keychain")).saveItem("key_idfv", "an id");
    EXPECT_TRUE(saved.ok()) << saved.message();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(root, dataRoot());
    const Expected<std::string> item = Keychain(root + "/Library/Keychain").loadItem("key_idfv");
    EXPECT_EQ("an id", item.ok() ? *item : item.result().message());
    EXPECT_EQ(0300, fileMode(root));
    EXPECT_FALSE(std::filesystem::exists(home.file("tmp"))) << "nothing under /tmp";
  });
}

// Runs of a host on a data root, each a process of its own (data_root_test_child), with its platform log in a file.
class DataRootProcessTest : public ::testing::Test {
 protected:
  // A run on root, its log in the file named log in the test's folder; it takes the root once told "go".
  std::unique_ptr<ChildProgram> startRun(const std::string& root, const std::string& log) {
    return std::make_unique<ChildProgram>(program_, std::vector<std::string>{root, dir_.file(log)});
  }
  // The lines of log that say a root was refused.
  std::vector<std::string> refusals(const std::string& log) const {
    std::vector<std::string> lines;
    std::istringstream text(fileContents(dir_.file(log)));
    for (std::string line; std::getline(text, line);) {
      if (line.find("] data root ") != std::string::npos) {
        lines.push_back(line.substr(line.find("] data root ") + 2));
      }
    }
    return lines;
  }
  // A run of an earlier version on root, which holds it by its lock file alone; "go" lets it take the root.
  std::unique_ptr<ChildProgram> startEarlierRun(const std::string& root, const std::string& log) {
    return std::make_unique<ChildProgram>(program_,
                                          std::vector<std::string>{root, dir_.file(log), "--earlier-version"});
  }
  // The line of a refusal of root that another process of this version holds, by its folder's lock.
  static std::string refusalOf(const std::string& root) {
    return "data root " + root + " refused: another process uses it (" + root + " is locked); nothing is kept on disk";
  }
  // The line of a refusal of root whose lock file another process holds, as earlier versions said it.
  static std::string fileRefusalOf(const std::string& root) {
    return "data root " + root + " refused: another process uses it (" + root +
           "/data-root.lock is locked); nothing is kept on disk";
  }
  // What a run of an earlier version says when it is refused root.
  static std::string earlierRefusalOf(const std::string& root) {
    return "refused another process uses it (" + root + "/data-root.lock is locked)";
  }
  // The id that the root's keychain and user defaults hold; the failure's text when the keychain holds none.
  static std::string storedId(const std::string& root) {
    const Expected<std::string> item = Keychain(root + "/Library/Keychain").loadItem("key_idfv");
    const std::optional<Json::Value> values =
        UserDefaults::valuesFromText(fileContents(root + "/Library/user-defaults.json"));
    EXPECT_TRUE(values && item.ok() && (*values)["device id"].asString() == *item) << "one id in both stores";
    return item.ok() ? *item : item.result().message();
  }

  // Its runs may be children of another user (runInChild), who walk to it from "/".
  ScopedTempDir dir_{temporaryFolderForChild()};
  // The program of the runs; a test whose runs are started by another user's child takes it where that user may run
  // it (programForChild).
  std::string program_ = buildProgramPath("platform/data_root_test_child");
};

// "id <id> <outcome>" as a run says it: the id, and the outcome.
std::pair<std::string, std::string> idAndOutcome(const std::optional<std::string>& line) {
  EXPECT_TRUE(line && line->starts_with("id ")) << line.value_or("no line");
  if (!line || !line->starts_with("id ") || line->find(' ', 3) == std::string::npos) {
    return {};
  }
  const size_t end = line->find(' ', 3);
  return {line->substr(3, end - 3), line->substr(end + 1)};
}

// Lets run take its root ("go"), and gives the id and outcome it says.
std::pair<std::string, std::string> takeRoot(ChildProgram& run) {
  run.write("go");
  return idAndOutcome(run.line());
}

// The outcome of a run refused its root: nothing kept on disk.
constexpr char kRefusedRunOutcome[] = "kept for the run: open: Not a directory";

TEST_F(DataRootProcessTest, ASecondProcessOnAHeldRootKeepsNothingAndAKilledHoldersRootServesTheNextRun) {
  const std::string root = dir_.file("root");
  std::unique_ptr<ChildProgram> first = startRun(root, "first.log");
  const auto [firstId, firstOutcome] = takeRoot(*first);
  EXPECT_EQ("stored", firstOutcome);

  // Started while the first still runs, as an application started twice.
  std::unique_ptr<ChildProgram> second = startRun(root, "second.log");
  const auto [secondId, secondOutcome] = takeRoot(*second);
  EXPECT_NE(firstId, secondId) << "an id of its own for the run";
  EXPECT_EQ(kRefusedRunOutcome, secondOutcome);
  EXPECT_EQ(std::vector<std::string>{refusalOf(root)}, refusals("second.log")) << "told once";
  EXPECT_EQ(firstId, storedId(root)) << "nothing of the second run on disk";

  // Killed while it holds the root: the next run takes the root, and finds the first run's id.
  EXPECT_FALSE(first->stop(SIGKILL).has_value());
  std::unique_ptr<ChildProgram> third = startRun(root, "third.log");
  const auto [thirdId, thirdOutcome] = takeRoot(*third);
  EXPECT_EQ(firstId, thirdId);
  EXPECT_EQ("found", thirdOutcome);
  EXPECT_EQ(std::vector<std::string>{}, refusals("third.log"));
  second->write("end");
  third->write("end");
  EXPECT_EQ(0, second->stop(0));
  EXPECT_EQ(0, third->stop(0));
  EXPECT_EQ(std::vector<std::string>{}, refusals("first.log"));
}

// Two runs let go at the same instant on a root that does not exist yet, again and again: one holds the root and its
// id is the one stored; the other keeps its own for the run and says so.
TEST_F(DataRootProcessTest, RunsStartedAtOnceOnANewRootLeaveOneIdStoredThatOfTheRunHoldingIt) {
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    // Built from a named text: GCC's Release build warns about "a" + a temporary text.
    const std::string n = std::to_string(round);
    SCOPED_TRACE("round " + n);
    const std::string root = dir_.file("root" + n);
    const std::string logs[] = {"a" + n + ".log", "b" + n + ".log"};
    std::unique_ptr<ChildProgram> runs[] = {startRun(root, logs[0]), startRun(root, logs[1])};
    for (auto& run : runs) {
      run->write("go");
    }
    int holders = 0;
    std::string heldId;
    for (int i = 0; i < 2; ++i) {
      const auto [id, outcome] = idAndOutcome(runs[i]->line());
      if (outcome == "stored") {
        ++holders;
        heldId = id;
        EXPECT_EQ(std::vector<std::string>{}, refusals(logs[i]));
      } else {
        EXPECT_EQ(kRefusedRunOutcome, outcome);
        EXPECT_EQ(std::vector<std::string>{refusalOf(root)}, refusals(logs[i]));
      }
    }
    EXPECT_EQ(1, holders);
    EXPECT_EQ(heldId, storedId(root));
    for (auto& run : runs) {
      run->write("end");
      EXPECT_EQ(0, run->stop(0));
    }
  }
}

// A process that a test did not start itself but must end: killed by its id when the test ends, however it ends.
struct KilledAtEnd {
  pid_t pid = -1;
  ~KilledAtEnd() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
    }
  }
};

// The number in a line "<prefix><number>"; -1 when the line is not such.
pid_t processIdIn(const std::optional<std::string>& line, const std::string& prefix) {
  EXPECT_TRUE(line && line->starts_with(prefix)) << line.value_or("no line");
  return line && line->starts_with(prefix) ? static_cast<pid_t>(std::stol(line->substr(prefix.size()))) : -1;
}

// A host forks a helper that lives on without exec after the host ends: the helper holds no lock on the root, so the
// next run of the host gets the root and the device id kept there.
TEST_F(DataRootProcessTest, AHelperForkedWithoutExecLeavesTheRootToTheNextRun) {
  const std::string root = dir_.file("root");
  std::unique_ptr<ChildProgram> first = startRun(root, "first.log");
  const auto [firstId, firstOutcome] = takeRoot(*first);
  EXPECT_EQ("stored", firstOutcome);
  first->write("helper");
  KilledAtEnd helper{processIdIn(first->line(), "helper ")};
  ASSERT_GT(helper.pid, 0);
  first->write("end");
  EXPECT_EQ(0, first->stop(0));
  ASSERT_EQ(0, ::kill(helper.pid, 0)) << "the helper lives on";

  std::unique_ptr<ChildProgram> next = startRun(root, "next.log");
  const auto [nextId, nextOutcome] = takeRoot(*next);
  EXPECT_EQ(firstId, nextId);
  EXPECT_EQ("found", nextOutcome);
  EXPECT_EQ(std::vector<std::string>{}, refusals("next.log"));
  next->write("end");
  EXPECT_EQ(0, next->stop(0));
  EXPECT_EQ(0, ::kill(helper.pid, 0)) << "the helper still lived while the next run took the root";
}

// A child forked without exec that uses the library walks the root anew and is refused while its parent holds it; the
// parent keeps its lock after the child has ended.
TEST_F(DataRootProcessTest, AForkedChildThatUsesTheRootIsRefusedWhileItsParentHoldsIt) {
  const std::string root = dir_.file("root");
  std::unique_ptr<ChildProgram> host = startRun(root, "host.log");
  const auto [id, outcome] = takeRoot(*host);
  EXPECT_EQ("stored", outcome);
  host->write("forked-use");
  const std::optional<std::string> child = host->line();
  ASSERT_TRUE(child && child->starts_with("child ")) << child.value_or("no line");
  const auto [childId, childOutcome] = idAndOutcome(child->substr(6));
  EXPECT_NE(id, childId);
  EXPECT_EQ(kRefusedRunOutcome, childOutcome);
  EXPECT_EQ(std::vector<std::string>{refusalOf(root)}, refusals("host.log")) << "the child's line alone";

  EXPECT_EQ("saved", host->command("again"));
  std::unique_ptr<ChildProgram> other = startRun(root, "other.log");
  EXPECT_EQ(kRefusedRunOutcome, takeRoot(*other).second);
  EXPECT_EQ(std::vector<std::string>{refusalOf(root)}, refusals("other.log"));
  EXPECT_EQ(id, storedId(root));
  for (ChildProgram* run : {host.get(), other.get()}) {
    run->write("end");
    EXPECT_EQ(0, run->stop(0));
  }
}

// Forks from one thread while another walks the root without a pause: no child finds the root's mutex held for good.
TEST_F(DataRootProcessTest, ForksWhileAnotherThreadWalksTheRootLeaveTheChildFree) {
  std::unique_ptr<ChildProgram> host = startRun(dir_.file("root"), "host.log");
  EXPECT_EQ("stored", takeRoot(*host).second);
  EXPECT_EQ("forks ended", host->command("forks 20"));
  host->write("end");
  EXPECT_EQ(0, host->stop(0));
}

// The lock on the root folder holds while files are removed: no file that can be removed under a running host lets a
// second process of this version in. The lock file removed is made and locked again at the host's next walk, so that
// a run of an earlier version started later is refused; a root folder that a cleaner took away and the host's next
// walk made again is locked again, with a lock file of its own. A lock file that an earlier version made is used as
// it is.
TEST_F(DataRootProcessTest, NoRemovedFileLetsASecondProcessInAndWhatWasTakenAwayIsLockedAgain) {
  const std::string root = dir_.file("root");
  ASSERT_TRUE(makeFolders(root).ok());
  ASSERT_TRUE(writeFileAtomically(root + "/data-root.lock", "").ok());
  struct stat earlierLock {};
  ASSERT_EQ(0, ::stat((root + "/data-root.lock").c_str(), &earlierLock));
  std::unique_ptr<ChildProgram> host = startRun(root, "host.log");
  const auto [id, outcome] = takeRoot(*host);
  EXPECT_EQ("stored", outcome);
  struct stat kept {};
  ASSERT_EQ(0, ::stat((root + "/data-root.lock").c_str(), &kept)) << "used as it is";
  EXPECT_EQ(earlierLock.st_ino, kept.st_ino);

  // Every file and folder of the root taken away.
  for (const std::string& name : folderEntries(root)) {
    std::filesystem::remove_all(root + "/" + name);
  }
  std::unique_ptr<ChildProgram> second = startRun(root, "second.log");
  EXPECT_EQ(kRefusedRunOutcome, takeRoot(*second).second);
  EXPECT_EQ(std::vector<std::string>{refusalOf(root)}, refusals("second.log"));
  EXPECT_EQ("saved", host->command("again"));
  std::unique_ptr<ChildProgram> earlier = startEarlierRun(root, "earlier.log");
  EXPECT_EQ(earlierRefusalOf(root), earlier->command("go")) << "the lock file made and locked again";

  // The root folder itself taken away: the host's next use makes it again and locks it.
  std::filesystem::remove_all(root);
  EXPECT_EQ("saved", host->command("again"));
  std::unique_ptr<ChildProgram> third = startRun(root, "third.log");
  EXPECT_EQ(kRefusedRunOutcome, takeRoot(*third).second);
  EXPECT_EQ(std::vector<std::string>{refusalOf(root)}, refusals("third.log"));
  std::unique_ptr<ChildProgram> laterEarlier = startEarlierRun(root, "later-earlier.log");
  EXPECT_EQ(earlierRefusalOf(root), laterEarlier->command("go"));
  const Expected<std::string> item = Keychain(root + "/Library/Keychain").loadItem("key_idfv");
  EXPECT_EQ(id, item.ok() ? *item : item.result().message());
  EXPECT_EQ((std::vector<std::string>{"Library", "data-root.lock"}), folderEntries(root));
  EXPECT_EQ(std::vector<std::string>{}, refusals("host.log"));
  for (ChildProgram* run : {host.get(), second.get(), earlier.get(), third.get(), laterEarlier.get()}) {
    run->write("end");
    EXPECT_EQ(0, run->stop(0));
  }
}

// A run of an earlier version, which held a root by the lock of its file "data-root.lock" alone, and a run of this
// version on one root, the one started while the other holds it: the later is refused, whichever version it is and
// whether or not the earlier version's lock file was there before; this version says so in one line that names the
// lock file, and neither reads or writes anything of the other's.
TEST_F(DataRootProcessTest, ARunOfAnEarlierVersionAndOneOfThisVersionAreKeptApart) {
  struct Case {
    const char* name;
    bool lockFileBefore;
    bool earlierVersionFirst;
  };
  const Case cases[] = {
      {"this version first, on a new root", false, false},
      {"this version first, on a root an earlier version used", true, false},
      {"an earlier version first, on a new root", false, true},
      {"an earlier version first, on a root an earlier version used", true, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(++round);
    const std::string root = dir_.file("root" + n);
    if (c.lockFileBefore) {
      ASSERT_TRUE(makeFolders(root).ok());
      ASSERT_TRUE(writeFileAtomically(root + "/data-root.lock", "").ok());
    }
    std::unique_ptr<ChildProgram> earlier;
    std::unique_ptr<ChildProgram> run;
    if (c.earlierVersionFirst) {
      earlier = startEarlierRun(root, "earlier" + n + ".log");
      const std::optional<std::string> held = earlier->command("go");
      ASSERT_TRUE(held && held->starts_with("held ")) << held.value_or("no line");
      const std::string earlierId = held->substr(5);
      run = startRun(root, "run" + n + ".log");
      const auto [id, outcome] = takeRoot(*run);
      EXPECT_NE(earlierId, id) << "the earlier version's id is not read";
      EXPECT_EQ(kRefusedRunOutcome, outcome);
      EXPECT_EQ(std::vector<std::string>{fileRefusalOf(root)}, refusals("run" + n + ".log"));
      const Expected<std::string> item = Keychain(root + "/Library/Keychain").loadItem("key_idfv");
      EXPECT_EQ(earlierId, item.ok() ? *item : item.result().message()) << "nothing of this version's run on disk";
      EXPECT_FALSE(std::filesystem::exists(root + "/Library/user-defaults.json"));
    } else {
      run = startRun(root, "run" + n + ".log");
      const auto [id, outcome] = takeRoot(*run);
      EXPECT_EQ("stored", outcome);
      earlier = startEarlierRun(root, "earlier" + n + ".log");
      EXPECT_EQ(earlierRefusalOf(root), earlier->command("go"));
      EXPECT_EQ(id, storedId(root)) << "nothing of the earlier version's run on disk";
      EXPECT_EQ(std::vector<std::string>{}, refusals("run" + n + ".log"));
    }
    for (ChildProgram* child : {earlier.get(), run.get()}) {
      child->write("end");
      EXPECT_EQ(0, child->stop(0));
    }
  }
}

// A root that its user may write in and pass through but not list (mode 0300) cannot be opened for reading, so its
// folder cannot be locked: it is used, held by its lock file alone, by one process at a time, whichever version, and
// its mode is left as it is.
TEST_F(DataRootProcessTest, ARootThatItsUserMayNotListServesOneProcessAtATime) {
  handToChild(dir_.path());
  program_ = programForChild(program_, dir_.path());
  const std::string root = dir_.file("root");
  runInChild([&] {
    ASSERT_EQ(0, ::mkdir(root.c_str(), 0700));
    ASSERT_EQ(0, ::chmod(root.c_str(), 0300));
    ASSERT_EQ(nullptr, ::opendir(root.c_str())) << "the user may list the root";
    std::unique_ptr<ChildProgram> first = startRun(root, "first.log");
    const auto [firstId, firstOutcome] = takeRoot(*first);
    EXPECT_EQ("stored", firstOutcome);

    std::unique_ptr<ChildProgram> second = startRun(root, "second.log");
    EXPECT_EQ(kRefusedRunOutcome, takeRoot(*second).second);
    EXPECT_EQ(std::vector<std::string>{fileRefusalOf(root)}, refusals("second.log"));
    std::unique_ptr<ChildProgram> earlier = startEarlierRun(root, "earlier.log");
    EXPECT_EQ(earlierRefusalOf(root), earlier->command("go"));

    first->write("end");
    EXPECT_EQ(0, first->stop(0));
    std::unique_ptr<ChildProgram> third = startRun(root, "third.log");
    EXPECT_EQ(std::make_pair(firstId, std::string("found")), takeRoot(*third));
    EXPECT_EQ(std::vector<std::string>{}, refusals("first.log"));
    EXPECT_EQ(std::vector<std::string>{}, refusals("third.log"));
    EXPECT_EQ(0300, fileMode(root));
    for (ChildProgram* run : {second.get(), earlier.get(), third.get()}) {
      run->write("end");
      EXPECT_EQ(0, run->stop(0));
    }
  });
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

// The library's background stores may still ask for their folders while the host's process exits. The child that
// exits runs the test again from the start: it makes no folder of its own (which its exit would leave), and its root
// lies in the test's folder, which goes once the child has ended.
TEST(DataRootExitTest, FoldersCanStillBeAskedForWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<ScopedTempDir> owned;
  const std::string folder = folderSharedWithChild("DORIDORAZ_DATA_ROOT_EXIT_FOLDER", owned);
  // Long enough to be kept on the heap, where a text already destroyed would be read after it was freed.
  const std::string root = folder + "/a-data-root-whose-path-is-longer-than-a-short-string";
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
  EXPECT_EQ(0, ::unsetenv("DORIDORAZ_DATA_ROOT_EXIT_FOLDER"));
}

}  // namespace
}  // namespace doridoraz
