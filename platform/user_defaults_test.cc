#include "platform/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  ~UserDefaultsTest() override { setBeforeRenameHookForTesting(nullptr); }

  ScopedTempDir dir_;
  const std::string path_ = dir_.file("user-defaults.json");
};

TEST_F(UserDefaultsTest, ValuesSurviveReopen) {
  Json::Value object(Json::objectValue);
  object["list"].append("x");
  object["list"].append(2);
  {
    UserDefaults defaults(path_);
    ASSERT_TRUE(defaults.setString("norvel_login_rtcid", "user 1 ✓").ok());
    ASSERT_TRUE(defaults.setString("empty", "").ok());
    ASSERT_TRUE(defaults.setInteger("min", std::numeric_limits<int64_t>::min()).ok());
    ASSERT_TRUE(defaults.setInteger("max", std::numeric_limits<int64_t>::max()).ok());
    ASSERT_TRUE(defaults.setDouble("tenth", 0.1).ok());
    ASSERT_TRUE(defaults.setDouble("infinite", -std::numeric_limits<double>::infinity()).ok());
    ASSERT_TRUE(defaults.setBool("NMO_Zelk_NMO_IsLimited", true).ok());
    ASSERT_TRUE(defaults.setObject("object", object).ok());
    ASSERT_TRUE(defaults.setString("replaced", "old").ok());
    ASSERT_TRUE(defaults.setString("replaced", "new").ok());
  }

  UserDefaults reopened(path_);
  EXPECT_EQ("user 1 ✓", reopened.stringForKey("norvel_login_rtcid"));
  EXPECT_EQ("", reopened.stringForKey("empty"));
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), reopened.integerForKey("min"));
  EXPECT_EQ(std::numeric_limits<int64_t>::max(), reopened.integerForKey("max"));
  EXPECT_EQ(0.1, reopened.doubleForKey("tenth"));
  EXPECT_EQ(-std::numeric_limits<double>::infinity(), reopened.doubleForKey("infinite"));
  EXPECT_TRUE(reopened.boolForKey("NMO_Zelk_NMO_IsLimited"));
  EXPECT_EQ(object, reopened.objectForKey("object"));
  EXPECT_EQ("new", reopened.stringForKey("replaced"));
  EXPECT_EQ(std::nullopt, reopened.objectForKey("never set"));
}

TEST_F(UserDefaultsTest, RemovedKeysStayRemovedAfterReopen) {
  UserDefaults defaults(path_);
  ASSERT_TRUE(defaults.setString("norvel_sid_str", "SID").ok());
  ASSERT_TRUE(defaults.setString("norvel_login_customid", "C").ok());
  ASSERT_TRUE(defaults.removeObjectForKey("norvel_sid_str").ok());
  // A null object removes its key, as the platform's defaults do.
  ASSERT_TRUE(defaults.setObject("norvel_login_customid", Json::Value()).ok());
  ASSERT_TRUE(defaults.removeObjectForKey("never set").ok());

  UserDefaults reopened(path_);
  EXPECT_EQ(std::nullopt, reopened.objectForKey("norvel_sid_str"));
  EXPECT_EQ(std::nullopt, reopened.objectForKey("norvel_login_customid"));
}

TEST_F(UserDefaultsTest, FileIsOwnerOnly) {
  ::umask(022);
  UserDefaults defaults(path_);
  ASSERT_TRUE(defaults.setBool("flag", false).ok());
  EXPECT_EQ(0600, fileMode(path_));
}

TEST_F(UserDefaultsTest, CorruptFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
  const std::string corruptTexts[] = {
      "",
      "not json",
      "[1, 2]",
      "\"text\"",
      "{\"a\": 1} trailing",
      "{\"a\": ",
      std::string(5000, '[') + std::string(5000, ']'),
      std::string("{\"a\":\0\"b\"}", 10),
  };
  for (const auto& text : corruptTexts) {
    SCOPED_TRACE(text.substr(0, 20));
    ASSERT_TRUE(writeFileAtomically(path_, text).ok());
    UserDefaults defaults(path_);
    EXPECT_EQ(std::nullopt, defaults.objectForKey("a"));
    EXPECT_EQ(0, defaults.integerForKey("a"));

    ASSERT_TRUE(defaults.setInteger("b", 7).ok());
    UserDefaults reopened(path_);
    EXPECT_EQ(7, reopened.integerForKey("b"));
  }
}

TEST_F(UserDefaultsTest, NumbersReadAsOneAnotherAndTextAsNoNumber) {
  struct ReadCase {
    const char* stored;  // JSON text of the stored value
    int64_t integer;
    double real;
    bool flag;
    std::optional<std::string> text;
  };
  const ReadCase cases[] = {
      {"42", 42, 42.0, true, std::nullopt},
      {"-3.9", -3, -3.9, true, std::nullopt},
      {"0.0", 0, 0.0, false, std::nullopt},
      {"true", 1, 1.0, true, std::nullopt},
      {"false", 0, 0.0, false, std::nullopt},
      {"18446744073709551615", std::numeric_limits<int64_t>::max(), 18446744073709551615.0, true, std::nullopt},
      {"1e300", std::numeric_limits<int64_t>::max(), 1e300, true, std::nullopt},
      {"-1e300", std::numeric_limits<int64_t>::min(), -1e300, true, std::nullopt},
      {"\"12\"", 0, 0.0, false, "12"},
      {"[1]", 0, 0.0, false, std::nullopt},
      {"{}", 0, 0.0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(writeFileAtomically(path_, std::string("{\"key\": ") + c.stored + "}").ok());
    UserDefaults defaults(path_);
    EXPECT_EQ(c.integer, defaults.integerForKey("key"));
    EXPECT_EQ(c.real, defaults.doubleForKey("key"));
    EXPECT_EQ(c.flag, defaults.boolForKey("key"));
    EXPECT_EQ(c.text, defaults.stringForKey("key"));
  }
}

TEST_F(UserDefaultsTest, CrashDuringSaveKeepsTheStoredFile) {
  {
    UserDefaults defaults(path_);
    ASSERT_TRUE(defaults.setInteger("NMO_Zelk_NMO_ReqCount", 1).ok());
    setBeforeRenameHookForTesting([](const std::string&) { return Result::failure(5, "crash"); });
    Result failed = defaults.setInteger("NMO_Zelk_NMO_ReqCount", 2);
    EXPECT_EQ(5, failed.code());
    EXPECT_EQ("crash", failed.message());
    // The value stays in memory for this run.
    EXPECT_EQ(2, defaults.integerForKey("NMO_Zelk_NMO_ReqCount"));
    setBeforeRenameHookForTesting(nullptr);
  }
  UserDefaults reopened(path_);
  EXPECT_EQ(1, reopened.integerForKey("NMO_Zelk_NMO_ReqCount"));
}

TEST_F(UserDefaultsTest, FailedWriteIsReturned) {
  UserDefaults defaults(dir_.file("missing/user-defaults.json"));
  Result failed = defaults.setString("a", "b");
  EXPECT_EQ(ENOENT, failed.code());
  EXPECT_EQ("b", defaults.stringForKey("a"));
}

// "k<thread>_<index>": the key one writer thread sets.
std::string writerKey(int thread, int index) {
  std::string key = "k";
  key += std::to_string(thread);
  key += '_';
  key += std::to_string(index);
  return key;
}

TEST_F(UserDefaultsTest, ConcurrentSettersLoseNoValue) {
  UserDefaults defaults(path_);
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 25;
  std::vector<std::future<bool>> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.push_back(std::async(std::launch::async, [&defaults, t] {
      bool allOk = true;
      for (int i = 0; i < kKeysEach; ++i) {
        allOk = defaults.setInteger(writerKey(t, i), t * 100 + i).ok() && allOk;
      }
      return allOk;
    }));
  }
  for (auto& writer : writers) {
    EXPECT_TRUE(writer.get());
  }
  UserDefaults reopened(path_);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysEach; ++i) {
      EXPECT_EQ(t * 100 + i, reopened.integerForKey(writerKey(t, i)));
    }
  }
}

TEST_F(UserDefaultsTest, StandardStoreLivesInTheLibraryFolder) {
  setDataRoot(dir_.path());
  ASSERT_TRUE(UserDefaults::standard().setString("norvel_sid_str", "S").ok());
  EXPECT_EQ(0700, fileMode(dir_.file("Library")));
  EXPECT_EQ(0600, fileMode(dir_.file("Library/user-defaults.json")));
  EXPECT_EQ("S", UserDefaults(dir_.file("Library/user-defaults.json")).stringForKey("norvel_sid_str"));
}

}  // namespace
}  // namespace doridoraz
