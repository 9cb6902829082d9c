#include "bridge/VexoMediaEngineLoader.h"

#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/CVexoMediaEngineCreator.h"
#include "engine/vexo_peer_connection_config.h"
#include "mediaengine/media_engine_entry.h"
#include "mediaengine/standin_control.h"
#include "platform/app_bundle.h"
#include "testing/mediaengine/recording_media_engine_handler.h"
#include "testing/mediaengine/standin_test_support.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

using Snapshot = RecordingMediaEngineHandler::Snapshot;
using Ice = VEXO_ICE_CONNECTION_STATE;

// These strings must match the loader's log text exactly, since the tests compare whole messages.
constexpr const char* kNotFoundLine = "Bundle load framework failed: Not find framework file.";
constexpr const char* kNoErrorLine = "Bundle load framework error: (null)";
constexpr const char* kSuccessLine = "Bundle load framework success.";

// The messages of the platform log lines in text, in order (the stamp before "] " dropped).
std::vector<std::string> logMessages(const std::string& text) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    const size_t stamp = line.find("] ");
    // Only lines carrying " doridoraz[" count as platform log lines, and other stderr output is
    // skipped. The message starts two characters past the first "] ".
    if (line.find(" doridoraz[") != std::string::npos && stamp != std::string::npos) {
      messages.push_back(line.substr(stamp + 2));
    }
    // A last line with no newline ends at text.size(), so start moves past the end and the loop
    // stops.
    start = end + 1;
  }
  return messages;
}

// Deleter for unique_ptr, because an engine is ended with release() rather than delete.
struct ReleaseMediaEngine {
  void operator()(VexoMediaEngine* engine) const { engine->release(); }
};

int loadedObjects() {
  int count = 0;
  // The callback runs once per loaded object. The comma expression bumps the count and returns 0
  // so that iteration goes on.
  dl_iterate_phdr([](dl_phdr_info*, size_t, void* data) { return ++*static_cast<int*>(data), 0; }, &count);
  return count;
}

class VexoMediaEngineLoaderTest : public testing::Test {
 protected:
  // Points the bundle lookup at the temporary folder for this test; TearDown undoes it.
  void SetUp() override { ASSERT_TRUE(setAppBundleDirectory(app_.path()).ok()); }
  void TearDown() override { resetAppBundleDirectory(); }

  // Makes "<app>/<subfolder>/VexoMediaEngine.framework" holding a link to module (none when module is empty).
  std::string makeBundle(const std::string& subfolder, const std::string& module) {
    std::string folder = app_.path();
    if (!subfolder.empty()) {
      folder += "/" + subfolder;
      // mkdir fails on an existing folder, so each subfolder may be made only once per test.
      EXPECT_EQ(0, ::mkdir(folder.c_str(), 0700));
    }
    const std::string bundle = folder + "/VexoMediaEngine.framework";
    EXPECT_EQ(0, ::mkdir(bundle.c_str(), 0700));
    if (!module.empty()) {
      EXPECT_EQ(0, ::symlink(module.c_str(), (bundle + "/VexoMediaEngine.so").c_str()));
    }
    return bundle;
  }

  // The control of the stand-in module in the bundle at bundlePath (which must load).
  static StandinMediaEngineControl* moduleControl(const std::string& bundlePath) {
    // The tests rely on this load reaching the same module the loader opened, as the shared live
    // counts show.
    Expected<LoadedBundle> bundle = loadBundle(bundlePath);
    EXPECT_TRUE(bundle.ok()) << bundle.result().message();
    if (!bundle.ok()) {
      return nullptr;
    }
    auto entry =
        reinterpret_cast<VexoMediaEngineStandinControlFunction>(bundle->symbol(kVexoMediaEngineStandinControlSymbol));
    return entry != nullptr ? entry() : nullptr;
  }

  ScopedTempDir app_;
};

TEST_F(VexoMediaEngineLoaderTest, WithoutABundleAnswersNullAfterBothLogLinesInOrder) {
  testing::internal::CaptureStderr();
  // Both the static load and the create search for the bundle, and each writes the not-found line
  // and the null-error line, four lines in all.
  EXPECT_FALSE(VexoMediaEngineLoader::loadVexoMediaEngineFramework());
  EXPECT_EQ(nullptr, CVexoMediaEngineCreator().VexoMediaEngineCreate());
  const std::vector<std::string> messages = logMessages(testing::internal::GetCapturedStderr());
  EXPECT_EQ((std::vector<std::string>{kNotFoundLine, kNoErrorLine, kNotFoundLine, kNoErrorLine}), messages);
}

TEST_F(VexoMediaEngineLoaderTest, FindsABundlePresentOnlyUnderFrameworks) {
  const std::string bundle = makeBundle("Frameworks", DORIDORAZ_MEDIA_ENGINE_MODULE);
  testing::internal::CaptureStderr();
  VexoMediaEngine* engine = CVexoMediaEngineCreator().VexoMediaEngineCreate();
  const std::vector<std::string> messages = logMessages(testing::internal::GetCapturedStderr());
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(std::vector<std::string>{kSuccessLine}, messages);
  EXPECT_EQ(1, moduleControl(bundle)->liveCount());
  engine->release();
  EXPECT_EQ(0, moduleControl(bundle)->liveCount());
}

TEST_F(VexoMediaEngineLoaderTest, TakesTheApplicationFolderBundleBeforeTheFrameworksOne) {
  makeBundle("", "");  // present but holding no module
  makeBundle("Frameworks", DORIDORAZ_MEDIA_ENGINE_MODULE);
  testing::internal::CaptureStderr();
  // The application-folder bundle is taken although it holds no module, and its load failure ends
  // the search. The Frameworks bundle is never tried, so only one error line is written.
  EXPECT_EQ(nullptr, CVexoMediaEngineCreator().VexoMediaEngineCreate());
  const std::vector<std::string> messages = logMessages(testing::internal::GetCapturedStderr());
  ASSERT_EQ(1u, messages.size());
  // The platform's own error, naming the module it could not open.
  const std::string expected =
      "Bundle load framework error: " + app_.path() + "/VexoMediaEngine.framework/VexoMediaEngine.so: ";
  EXPECT_EQ(0u, messages[0].rfind(expected, 0)) << messages[0];
}

// Each create loads and logs success again and asks the agent for a new object, yet the process
// gains no loaded object after the first.
TEST_F(VexoMediaEngineLoaderTest, SecondStartLoadsNothingNewAndAsksTheAgentAgain) {
  const std::string bundle = makeBundle("", DORIDORAZ_MEDIA_ENGINE_MODULE);
  testing::internal::CaptureStderr();
  VexoMediaEngine* first = CVexoMediaEngineCreator().VexoMediaEngineCreate();
  const int objectsAfterFirst = loadedObjects();
  VexoMediaEngine* second = CVexoMediaEngineCreator().VexoMediaEngineCreate();
  const std::vector<std::string> messages = logMessages(testing::internal::GetCapturedStderr());
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(objectsAfterFirst, loadedObjects());
  EXPECT_EQ((std::vector<std::string>{kSuccessLine, kSuccessLine}), messages);
  StandinMediaEngineControl* control = moduleControl(bundle);
  EXPECT_EQ(2, control->liveCount());
  first->release();
  second->release();
  EXPECT_EQ(0, control->liveCount());
}

TEST_F(VexoMediaEngineLoaderTest, ModuleWithoutTheAgentEntryPointGivesNull) {
  makeBundle("", DORIDORAZ_MODULE_WITHOUT_AGENT);
  testing::internal::CaptureStderr();
  // The module loads, so both calls log success, but with no agent symbol the create returns null.
  EXPECT_TRUE(VexoMediaEngineLoader::loadVexoMediaEngineFramework());
  EXPECT_EQ(nullptr, VexoMediaEngineLoader().VexoMediaEngineCreate());
  EXPECT_EQ((std::vector<std::string>{kSuccessLine, kSuccessLine}),
            logMessages(testing::internal::GetCapturedStderr()));
}

TEST_F(VexoMediaEngineLoaderTest, AgentThatMakesNoObjectGivesNull) {
  const std::string bundle = makeBundle("", DORIDORAZ_MEDIA_ENGINE_MODULE);
  StandinMediaEngineControl* control = moduleControl(bundle);
  control->setFailCreate(true);
  EXPECT_EQ(nullptr, CVexoMediaEngineCreator().VexoMediaEngineCreate());
  control->reset();
}

TEST_F(VexoMediaEngineLoaderTest, LoadedStandInNegotiatesAndReportsOnItsOwnThread) {
  const std::string bundle = makeBundle("Frameworks", DORIDORAZ_MEDIA_ENGINE_MODULE);
  StandinMediaEngineControl* control = moduleControl(bundle);
  // A 10 ms stats period, so that at least two stats reports arrive quickly.
  control->setStatsPeriodMs(10);
  RecordingMediaEngineHandler handler;
  // Released before the handler goes, also when a check below ends the test early.
  std::unique_ptr<VexoMediaEngine, ReleaseMediaEngine> engine(CVexoMediaEngineCreator().VexoMediaEngineCreate());
  ASSERT_NE(nullptr, engine.get());
  engine->registerHandler(&handler);
  ASSERT_EQ(0, engine->init());
  // An audio-only profile, checked below: the local description has one audio section and no video
  // section.
  engine->setChannelProfile(0, false, true);
  ASSERT_TRUE(engine->createPeerConnection(VexoPeerConnectionConfig()));
  engine->startPeerConnection();
  ASSERT_TRUE(handler.waitFor([](const Snapshot& s) { return !s.localDescriptions.empty(); }));
  const auto local = handler.snapshot().localDescriptions.front();
  EXPECT_EQ(0, local.result);
  const std::vector<std::string> lines = sdpLines(local.sdp.sdp);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("v=0", lines.front());
  EXPECT_EQ(1u, linesStartingWith(lines, "m=audio ").size());
  EXPECT_TRUE(linesStartingWith(lines, "m=video ").empty());
  ASSERT_EQ(1u, local.candidates.size());
  EXPECT_NE(std::string::npos, local.candidates[0].candidate.find(" 127.0.0.1 "));

  // The remote answer and a host candidate on port 6000 move ICE to checking and then connected;
  // the forced failure below arrives as the third state.
  engine->setRemoteSdpCandidates({kRemoteAnswerSdp, false}, {remoteHostCandidate(6000)});
  ASSERT_TRUE(handler.waitFor([](const Snapshot& s) { return s.iceStates.size() == 2 && s.stats.size() >= 2; }));
  EXPECT_EQ((std::vector<Ice>{Ice::kChecking, Ice::kConnected}), handler.snapshot().iceStates);
  control->reportIceState(Ice::kFailed);
  ASSERT_TRUE(handler.waitFor([](const Snapshot& s) { return s.iceStates.size() == 3; }));
  EXPECT_EQ(Ice::kFailed, handler.snapshot().iceStates.back());

  const Snapshot seen = handler.snapshot();
  // Every handler call came on one thread, and that thread is not the test's own.
  for (std::thread::id thread : seen.threads) {
    EXPECT_EQ(seen.threads.front(), thread);
  }
  EXPECT_NE(std::this_thread::get_id(), seen.threads.front());
  engine.reset();
  EXPECT_EQ(0, control->liveCount());
  control->reset();
}

}  // namespace
}  // namespace doridoraz
