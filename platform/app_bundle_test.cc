/*
 * Tests how the library finds the application folder, looks up and loads bundles only inside it,
 * and reads the bundle identifier and short version from its Info.plist. The fixture points the
 * folder at a fresh temporary folder before each test and restores the default afterwards, so
 * every test starts from an empty folder it fills itself. installInfo writes Info.plist and sets
 * the folder again, because the file is read once per folder. The last test copies
 * app_bundle_test_child into an application folder, starts it in many ways, and compares the lines
 * it prints and the log lines it writes with what each case expects.
 */
#include "platform/app_bundle.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/data_root.h"
#include "platform/property_list.h"
#include "testing/child_program.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

class AppBundleTest : public testing::Test {
 protected:
  // Every test relies on appBundleDirectory() equalling app_.path() from here on; TearDown returns
  // to the running program's folder so no later test inherits the temporary one.
  void SetUp() override { ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok()); }
  void TearDown() override { resetAppBundleDirectory(); }

  // mkdir makes one level only, so a nested folder needs its parent made first (Frameworks before
  // Frameworks/Other.framework); a failure is recorded with EXPECT and the path is still returned.
  std::string makeFolder(const std::string& relative) {
    const std::string path = app_.path() + "/" + relative;
    EXPECT_EQ(0, ::mkdir(path.c_str(), 0700)) << path;
    return path;
  }

  // Writes the application's information file as an installation does, and sets the folder again: the file is read
  // once per folder.
  void installInfo(const PlistValue& info) {
    ASSERT_TRUE(writePropertyListFile(app_.path() + "/Info.plist", info).ok());
    ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok());
  }

  ScopedTempDir app_;
};

TEST_F(AppBundleTest, DefaultsToTheFolderOfTheRunningProgram) {
  resetAppBundleDirectory();
  // readlink does not write a terminating NUL: the zeroed buffer and the size less one leave room
  // for it.
  char program[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
  const std::string path = program;
  // The default is the program's path up to its last slash: /work/out/app_bundle_test gives
  // /work/out.
  EXPECT_EQ(path.substr(0, path.rfind('/')), appBundleDirectory());
}

TEST_F(AppBundleTest, RefusesAFolderThatIsNotAPlainAbsolutePath) {
  // Empty, relative, "." or ".." parts and doubled slashes are each refused, and a refused call
  // leaves the current folder unchanged.
  for (const char* path : {"", "relative/app", "./app", "/tmp/../etc", "/tmp/./app", "/tmp//app"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(setAppBundleDirectory(path).ok());
    EXPECT_EQ(app_.path(), appBundleDirectory());
  }
  // A single trailing slash is accepted and dropped: app_.path() + "/" is stored as app_.path().
  ASSERT_TRUE(setAppBundleDirectory(app_.path() + "/").ok());
  EXPECT_EQ(app_.path(), appBundleDirectory());
}

TEST_F(AppBundleTest, FindsBundleFoldersOnlyWhereAsked) {
  makeFolder("Plugin.framework");
  makeFolder("Frameworks");
  makeFolder("Frameworks/Other.framework");
  // A plain file with a bundle's name is not a bundle: only folders are found.
  std::ofstream(app_.path() + "/File.framework") << "not a folder";

  // The lookup covers only the one subfolder named, not the folders below it: Other.framework is
  // found only when "Frameworks" is given, Plugin.framework only at the top.
  EXPECT_EQ(app_.path() + "/Plugin.framework", appBundlePathForResource("Plugin", "framework"));
  EXPECT_EQ(app_.path() + "/Frameworks/Other.framework", appBundlePathForResource("Other", "framework", "Frameworks"));
  EXPECT_EQ(std::nullopt, appBundlePathForResource("Other", "framework"));
  EXPECT_EQ(std::nullopt, appBundlePathForResource("Plugin", "framework", "Frameworks"));
  EXPECT_EQ(std::nullopt, appBundlePathForResource("File", "framework"));
  // Names that would leave the folder are not looked up.
  EXPECT_EQ(std::nullopt, appBundlePathForResource("../Plugin", "framework", "Frameworks"));
  EXPECT_EQ(std::nullopt, appBundlePathForResource("Other", "framework", ".."));
  EXPECT_EQ(std::nullopt, appBundlePathForResource("Frameworks/Other", "framework"));
}

TEST_F(AppBundleTest, LoadsOnlyBundlesInsideTheApplicationFolder) {
  ScopedTempDir elsewhere;
  // Each path is refused before anything is loaded; the message repeats the path exactly as given,
  // so ".." parts appear unresolved.
  const std::vector<std::string> refused = {
      "Plugin.framework",                                  // relative
      elsewhere.path() + "/Plugin.framework",              // another folder
      app_.path(),                                         // the folder itself
      app_.path() + "/../" + "Plugin.framework",           // climbing out
      app_.path() + "/Frameworks/../../Plugin.framework",  // climbing out further down
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    const Expected<LoadedBundle> bundle = loadBundle(path);
    ASSERT_FALSE(bundle.ok());
    EXPECT_EQ("bundle is not inside the application folder: " + path, bundle.result().message());
  }
}

TEST_F(AppBundleTest, ReportsThePlatformErrorForAModuleThatDoesNotLoad) {
  const std::string bundle = makeFolder("Plugin.framework");
  const Expected<LoadedBundle> missing = loadBundle(bundle);
  ASSERT_FALSE(missing.ok());
  // The module is <bundle>/<name>.so, the name being the bundle's without its extension
  // (Plugin.framework gives Plugin.so); rfind from position 0 checks that the message starts with
  // that path and ": ".
  EXPECT_EQ(0u, missing.result().message().rfind(bundle + "/Plugin.so: ", 0)) << missing.result().message();

  std::ofstream(bundle + "/Plugin.so") << "not a module";
  const Expected<LoadedBundle> broken = loadBundle(bundle);
  ASSERT_FALSE(broken.ok());
  // For a file that exists but is no module, the test only asks that the message name the file
  // somewhere.
  EXPECT_NE(std::string::npos, broken.result().message().find(bundle + "/Plugin.so")) << broken.result().message();
}

TEST_F(AppBundleTest, IdentifierAndVersionComeFromTheInfoFile) {
  // Before installInfo the temporary folder has no Info.plist, so both values are absent.
  EXPECT_EQ(std::nullopt, mainBundleIdentifier());
  EXPECT_EQ(std::nullopt, mainBundleShortVersionString());

  PlistValue::Dictionary info = {{"CFBundleIdentifier", "com.example.host"}, {"CFBundleShortVersionString", "2.1"}};
  installInfo(PlistValue(info));
  EXPECT_EQ("com.example.host", mainBundleIdentifier());
  EXPECT_EQ("2.1", mainBundleShortVersionString());

  // A value of the wrong type counts as absent, the same as a removed key.
  info["CFBundleShortVersionString"] = PlistValue(2.1);  // not text
  info.erase("CFBundleIdentifier");
  installInfo(PlistValue(info));
  EXPECT_EQ(std::nullopt, mainBundleIdentifier());
  EXPECT_EQ(std::nullopt, mainBundleShortVersionString());

  std::ofstream(app_.path() + "/Info.plist") << "<plist>broken";
  // An unreadable Info.plist does not stop the folder being set; it only leaves the values absent.
  ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok());
  EXPECT_EQ(std::nullopt, mainBundleIdentifier());
}

TEST_F(AppBundleTest, InfoFileIsReadOnceForEachFolder) {
  installInfo(PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", "com.example.host"}}));
  EXPECT_EQ("com.example.host", mainBundleIdentifier());

  // The installed application does not change under the running program: neither a changed nor a removed file is
  // read again.
  ASSERT_TRUE(writePropertyListFile(app_.path() + "/Info.plist",
                                    PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", "com.example.other"}}))
                  .ok());
  EXPECT_EQ("com.example.host", mainBundleIdentifier());
  ASSERT_EQ(0, ::unlink((app_.path() + "/Info.plist").c_str()));
  EXPECT_EQ("com.example.host", mainBundleIdentifier());
  // The short version is absent because it was not in the file when it was read, not because the
  // file is gone.
  EXPECT_EQ(std::nullopt, mainBundleShortVersionString());

  // Another folder has its own file; going back reads the first one anew.
  ScopedTempDir other;
  ASSERT_TRUE(writePropertyListFile(other.path() + "/Info.plist",
                                    PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", "com.example.second"}}))
                  .ok());
  ASSERT_TRUE(setAppBundleDirectory(other.path()).ok());
  EXPECT_EQ("com.example.second", mainBundleIdentifier());
  ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok());
  // Setting a folder again reads its file anew, even for the same path: the file has been removed,
  // so nothing is named.
  EXPECT_EQ(std::nullopt, mainBundleIdentifier());
  resetAppBundleDirectory();
  EXPECT_EQ(std::nullopt, mainBundleIdentifier()) << "the test program's folder has no information file";
}

// How a host's program is started, and what it meets when it asks for its folder and its default data root: a copy of
// app_bundle_test_child in an application folder of its own, with or without its Info.plist.
struct ProgramFolderCase {
  const char* name;
  // kFullPath runs app/host by its absolute path, kRelativePath runs "app/host" from the temporary
  // folder, kLink runs it through top/bin/host, a symbolic link in a sibling folder.
  enum class Start { kFullPath, kRelativePath, kLink } start;
  // Passed to the child after the log file; the child refuses any option it does not know.
  std::vector<std::string> options;
  // Whether the folder can be found; else "/" is taken, said in one log line.
  bool found;
  // Whether an Info.plist names the application; else the program's file names its default data root.
  bool info = true;
  // Through the dynamic loader, the program is found as when the system starts it.
  ProgramStart how = ProgramStart::kDirectly;
};
// Fields are given by position (name, start, options, found, info, how); left-out trailing fields
// keep info true and a direct start. Only the case started by a descriptor without /proc expects
// the folder not to be found.
const ProgramFolderCase kProgramFolderCases[] = {
    {"with /proc, through a link in another folder", ProgramFolderCase::Start::kLink, {}, true},
    {"with /proc, through a link in another folder, without Info.plist",
     ProgramFolderCase::Start::kLink,
     {},
     true,
     false},
    {"with /proc, its file replaced by an update while it runs, without Info.plist",
     ProgramFolderCase::Start::kFullPath,
     {"--replaced"},
     true,
     false},
    {"without /proc, by its full path", ProgramFolderCase::Start::kFullPath, {"--without-proc"}, true},
    {"without /proc, by a relative path, asking from another folder",
     ProgramFolderCase::Start::kRelativePath,
     {"--without-proc", "--chdir", "/"},
     true},
    {"without /proc, by a relative path, asking from another folder, without Info.plist",
     ProgramFolderCase::Start::kRelativePath,
     {"--without-proc", "--chdir", "/"},
     true,
     false},
    {"without /proc, through a link in another folder", ProgramFolderCase::Start::kLink, {"--without-proc"}, true},
    {"past the end of its main thread, by a relative path",
     ProgramFolderCase::Start::kRelativePath,
     {"--main-thread-ends", "--chdir", "/"},
     true},
    {"without /proc, by a descriptor",
     ProgramFolderCase::Start::kFullPath,
     {"--without-proc", "--by-descriptor"},
     false},
    {"through the dynamic loader, by its full path",
     ProgramFolderCase::Start::kFullPath,
     {},
     true,
     true,
     ProgramStart::kThroughDynamicLoader},
    {"through the dynamic loader, by a relative path, asking from another folder, without Info.plist",
     ProgramFolderCase::Start::kRelativePath,
     {"--chdir", "/"},
     true,
     false,
     ProgramStart::kThroughDynamicLoader},
    {"through the dynamic loader, through a link in another folder, without Info.plist",
     ProgramFolderCase::Start::kLink,
     {},
     true,
     false,
     ProgramStart::kThroughDynamicLoader},
    {"through the dynamic loader, without /proc, by a relative path, asking from another folder",
     ProgramFolderCase::Start::kRelativePath,
     {"--without-proc", "--chdir", "/"},
     true,
     true,
     ProgramStart::kThroughDynamicLoader},
    {"through the dynamic loader, past the end of its main thread, by its full path",
     ProgramFolderCase::Start::kFullPath,
     {"--main-thread-ends"},
     true,
     true,
     ProgramStart::kThroughDynamicLoader},
};

std::string realPath(const std::string& path) {
  char real[PATH_MAX];
  // Links in the temporary path are resolved so that it can be compared with the folder the child
  // reports.
  EXPECT_NE(nullptr, ::realpath(path.c_str(), real)) << path;
  return real;
}

TEST(ProgramFolderTest, IsFoundHoweverTheHostIsStartedAndSaidOnceWhereNothingNamesIt) {
  for (const ProgramFolderCase& c : kProgramFolderCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir top;
    // The expected "folder" line is built from this resolved path.
    const std::string app = realPath(top.path()) + "/app";
    ASSERT_EQ(0, ::mkdir(app.c_str(), 0755));
    const std::string program = app + "/host";
    std::filesystem::copy_file(buildProgramPath("platform/app_bundle_test_child"), program);
    if (c.info) {
      ASSERT_TRUE(writePropertyListFile(app + "/Info.plist", PlistValue(PlistValue::Dictionary{
                                                                 {"CFBundleIdentifier", "com.example.noproc"}}))
                      .ok());
    }
    // Set before the child starts, so its default data root lies under top: the expected root is
    // top/doridoraz/<folder name>.
    ASSERT_EQ(0, ::setenv("XDG_DATA_HOME", top.path().c_str(), 1));
    std::string path = program;
    if (c.start == ProgramFolderCase::Start::kLink) {
      ASSERT_EQ(0, ::mkdir(top.file("bin").c_str(), 0755));
      path = top.file("bin/host");
      ASSERT_EQ(0, ::symlink(program.c_str(), path.c_str()));
    }
    std::vector<std::string> arguments = {top.file("log")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    std::unique_ptr<ChildProgram> child;
    if (c.start == ProgramFolderCase::Start::kRelativePath) {
      char old[PATH_MAX];
      ASSERT_NE(nullptr, ::getcwd(old, sizeof(old)));
      // The relative path "app/host" resolves only from top; the test's own working folder is
      // restored right after the start so later steps and cases are unaffected.
      ASSERT_EQ(0, ::chdir(top.path().c_str()));
      child = startProgram(c.how, "app/host", arguments);
      ASSERT_EQ(0, ::chdir(old));
    } else {
      child = startProgram(c.how, path, arguments);
    }
    const std::optional<std::string> first = child->line();
    // A child asked to leave /proc that is refused a mount namespace prints only this line;
    // GTEST_SKIP then skips the rest of the test, the remaining cases included.
    if (first == "not permitted") {
      GTEST_SKIP() << "no mount namespace of its own here";
    }
    const std::string folder = "folder " + (c.found ? app : std::string("/"));
    const std::string bundle = std::string("bundle ") + (c.found && c.info ? "com.example.noproc" : "(none)");
    // Named by the bundle id; else by the program's file, links resolved; else the one of every program not found.
    const Expected<std::string> rootFolder =
        applicationDataFolder(c.found && c.info ? std::optional<std::string>("com.example.noproc") : std::nullopt,
                              c.found ? std::optional<std::string>(program) : std::nullopt);
    ASSERT_TRUE(rootFolder.ok());
    const std::string root = "root " + top.path() + "/doridoraz/" + *rootFolder;
    EXPECT_EQ(folder, first.value_or("no line"));
    // The child asks twice, folder then bundle, and then gives its root; the first folder line has
    // already been read above.
    for (const std::string& line : {bundle, folder, bundle, root}) {
      EXPECT_EQ(line, child->line().value_or("no line"));
    }
    EXPECT_EQ(0, child->stop(0));
    std::vector<std::string> told;
    std::istringstream log(fileContents(top.file("log")));
    for (std::string line; std::getline(log, line);) {
      if (line.find("program folder") != std::string::npos) {
        told.push_back(line);
      }
    }
    // The log must carry no "program folder" line when the folder is found and exactly one when it
    // is not, though the child asks for the folder twice.
    EXPECT_EQ(c.found ? 0u : 1u, told.size()) << "once a run";
    // The single line must explain the cause, the fallback to "/", and each effect listed.
    if (!c.found && !told.empty()) {
      for (const char* part : {"/proc/self/exe: No such file or directory (/proc is not mounted here",
                               "realpath: /dev/fd/", "no Info.plist is read (no bundle id, no device id)",
                               "the default data root is \"unknown-program\" below the base, which every program not "
                               "found shares, one at a time, with the user defaults, received-message stores and "
                               "unsent monitoring records kept there",
                               "no media engine bundle is found (calls and rooms do not connect)"}) {
        EXPECT_NE(std::string::npos, told[0].find(part)) << told[0];
      }
    }
  }
}

}  // namespace
}  // namespace doridoraz
