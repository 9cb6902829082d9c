/*
 * Checks the C entry points. One engine is kept until it is deleted, a second delete is harmless,
 * and a new engine can be made afterwards. Before initialize, each listed operation answers
 * kNotInitialized.
 */
#include "engine/vexo_native_engine.h"

#include <gtest/gtest.h>

namespace doridoraz {
namespace {

TEST(VexoNativeEngineTest, GetInstanceKeepsOneEngineUntilDeleted) {
  VexoNativeEngine* engine = VexoNativeEngine_getInstance();
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(engine, VexoNativeEngine_getInstance());
  VexoNativeEngine_deleteInstance();
  VexoNativeEngine_deleteInstance();  // Nothing left to delete.
  VexoNativeEngine* fresh = VexoNativeEngine_getInstance();
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ("2.0.4", fresh->getVersion());
  VexoNativeEngine_deleteInstance();
}

// Each test deletes its engine at the end, so the next getInstance makes a fresh, uninitialised
// one.
TEST(VexoNativeEngineTest, OperationsAnswerNotInitialisedBeforeInitialize) {
  VexoNativeEngine* engine = VexoNativeEngine_getInstance();
  VexoCallDevicesInfo devices;
  EXPECT_EQ(VexoNativeEngine::kNotInitialized, engine->getChannelUserList("c1"));
  EXPECT_EQ(VexoNativeEngine::kNotInitialized, engine->call("c1", "bob", ""));
  EXPECT_EQ(VexoNativeEngine::kNotInitialized, engine->callDevices(devices));
  EXPECT_EQ(VexoNativeEngine::kNotInitialized, engine->callPstn("c1", "100", "200", "bob", ""));
  EXPECT_EQ(VexoNativeEngine::kNotInitialized, engine->answer("c1", "k1", "bob", 1, ""));
  EXPECT_EQ(VexoNativeEngine::kNotInitialized, engine->kick("c1", "bob", ""));
  EXPECT_EQ(VexoNativeEngine::kNotInitialized, engine->cancelCall("c1", "bob", ""));
  EXPECT_EQ(VexoNativeEngine::kNotInitialized, engine->invite("c1", "bob", ""));
  EXPECT_FALSE(engine->isSpeakerphoneEnabled());
  VexoNativeEngine_deleteInstance();
}

}  // namespace
}  // namespace doridoraz
