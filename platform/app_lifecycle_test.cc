/*
 * Tests the simulated application with a mock time environment: posted notifications arrive only
 * when runUntilIdle runs the main queue, in the platform's order and on the main thread. Each test
 * uses its own Application rather than the shared one; watch records, for each delivery, its
 * label, whether it ran on the main thread and the orientation observers then see.
 */
#include "platform/app_lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/mock_time.h"

namespace doridoraz {
namespace {

using Name = ApplicationNotification;

class ApplicationTest : public testing::Test {
 protected:
  // Registers an observer of name that records label, whether it ran on the main queue, and the orientation then.
  uint64_t watch(Name name, std::string label) {
    return app_.addObserver(name, [this, label] {
      seen_.push_back(label);
      onMain_.push_back(isMainThread());
      orientations_.push_back(app_.statusBarOrientation());
    });
  }

  MockTimeEnvironment env_;
  Application app_;
  std::vector<std::string> seen_;
  std::vector<bool> onMain_;
  std::vector<InterfaceOrientation> orientations_;
};

TEST_F(ApplicationTest, BackgroundAndForegroundArriveOnTheMainQueueInThePlatformsOrder) {
  watch(Name::kDidBecomeActive, "active");
  watch(Name::kWillResignActive, "resign");
  watch(Name::kDidEnterBackground, "background");
  watch(Name::kWillEnterForeground, "foreground");

  app_.enterBackground();
  app_.enterForeground();
  // Posting only queues; nothing is delivered until the queue is run.
  EXPECT_TRUE(seen_.empty());  // posted, not yet delivered
  env_.runUntilIdle();

  EXPECT_EQ((std::vector<std::string>{"resign", "background", "foreground", "active"}), seen_);
  EXPECT_EQ(std::vector<bool>(4, true), onMain_);
}

TEST_F(ApplicationTest, RotationChangesTheOrientationBeforeItIsNotified) {
  watch(Name::kDidChangeStatusBarOrientation, "rotated");
  EXPECT_EQ(InterfaceOrientation::kPortrait, app_.statusBarOrientation());

  app_.rotate(InterfaceOrientation::kLandscapeLeft);
  env_.runUntilIdle();

  EXPECT_EQ(std::vector<std::string>{"rotated"}, seen_);
  // The observer already sees the new orientation, so it is stored before the change is notified.
  EXPECT_EQ(std::vector<InterfaceOrientation>{InterfaceOrientation::kLandscapeLeft}, orientations_);
}

TEST_F(ApplicationTest, RemovedObserverHearsNothingMore) {
  const uint64_t id = watch(Name::kDidBecomeActive, "active");
  app_.postNotification(Name::kDidBecomeActive);
  // Removed after posting but before delivery: the queued notification reaches no one.
  app_.removeObserver(id);
  env_.runUntilIdle();
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(0u, app_.observerCount());
}

}  // namespace
}  // namespace doridoraz
