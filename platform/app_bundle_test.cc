#include "platform/app_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/property_list.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

class AppBundleTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok()); }
  void TearDown() override { resetAppBundleDirectory(); }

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
  char program[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
  const std::string path = program;
  EXPECT_EQ(path.substr(0, path.rfind('/')), appBundleDirectory());
}

TEST_F(AppBundleTest, RefusesAFolderThatIsNotAPlainAbsolutePath) {
  for (const char* path : {"", "relative/app", "./app", "/tmp/../etc", "/tmp/./app", "/tmp//app"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(setAppBundleDirectory(path).ok());
    EXPECT_EQ(app_.path(), appBundleDirectory());
  }
  ASSERT_TRUE(setAppBundleDirectory(app_.path() + "/").ok());
  EXPECT_EQ(app_.path(), appBundleDirectory());
}

TEST_F(AppBundleTest, FindsBundleFoldersOnlyWhereAsked) {
  makeFolder("Plugin.framework");
  makeFolder("Frameworks");
  makeFolder("Frameworks/Other.framework");
  std::ofstream(app_.path() + "/File.framework") << "not a folder";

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
  EXPECT_EQ(0u, missing.result().message().rfind(bundle + "/Plugin.so: ", 0)) << missing.result().message();

  std::ofstream(bundle + "/Plugin.so") << "not a module";
  const Expected<LoadedBundle> broken = loadBundle(bundle);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(std::string::npos, broken.result().message().find(bundle + "/Plugin.so")) << broken.result().message();
}

TEST_F(AppBundleTest, IdentifierAndVersionComeFromTheInfoFile) {
  EXPECT_EQ(std::nullopt, mainBundleIdentifier());
  EXPECT_EQ(std::nullopt, mainBundleShortVersionString());

  PlistValue::Dictionary info = {{"CFBundleIdentifier", "com.example.host"}, {"CFBundleShortVersionString", "2.1"}};
  installInfo(PlistValue(info));
  EXPECT_EQ("com.example.host", mainBundleIdentifier());
  EXPECT_EQ("2.1", mainBundleShortVersionString());

  info["CFBundleShortVersionString"] = PlistValue(2.1);  // not text
  info.erase("CFBundleIdentifier");
  installInfo(PlistValue(info));
  EXPECT_EQ(std::nullopt, mainBundleIdentifier());
  EXPECT_EQ(std::nullopt, mainBundleShortVersionString());

  std::ofstream(app_.path() + "/Info.plist") << "<plist>broken";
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
  EXPECT_EQ(std::nullopt, mainBundleShortVersionString());

  // Another folder has its own file; going back reads the first one anew.
  ScopedTempDir other;
  ASSERT_TRUE(writePropertyListFile(other.path() + "/Info.plist",
                                    PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", "com.example.second"}}))
                  .ok());
  ASSERT_TRUE(setAppBundleDirectory(other.path()).ok());
  EXPECT_EQ("com.example.second", mainBundleIdentifier());
  ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok());
  EXPECT_EQ(std::nullopt, mainBundleIdentifier());
  resetAppBundleDirectory();
  EXPECT_EQ(std::nullopt, mainBundleIdentifier()) << "the test program's folder has no information file";
}

}  // namespace
}  // namespace doridoraz
