/*
 * Tests SimulatedAudioOutput under MockTimeEnvironment, moving time only with fastForwardBy so
 * played times come out exact. An endless loop plays until stopped, and a counted loop ends at
 * clip × (1 + loops). Sounds keep separate times, unknown ids give zero, and a huge loop count
 * does not overflow.
 */
#include "platform/audio_output.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/mock_time.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

class SimulatedAudioOutputTest : public testing::Test {
 protected:
  // Declared before output_, so the mock time is built before the output and destroyed after it.
  MockTimeEnvironment env_;
  SimulatedAudioOutput output_;
};

TEST_F(SimulatedAudioOutputTest, ASoundLoopedWithoutEndPlaysUntilStopped) {
  const AudioOutput::SoundId id = output_.startSound(1500ms, -1);
  env_.fastForwardBy(10min);
  EXPECT_TRUE(output_.isSoundPlaying(id));
  EXPECT_EQ(10min, output_.playedTime(id));
  EXPECT_EQ(1u, output_.playingSoundCount());

  EXPECT_EQ(10min, output_.stopSound(id));
  EXPECT_FALSE(output_.isSoundPlaying(id));
  EXPECT_EQ(0us, output_.playedTime(id));
  EXPECT_EQ(0u, output_.playingSoundCount());
}

TEST_F(SimulatedAudioOutputTest, ASoundWithLoopsEndsAfterItsLastLoop) {
  struct Case {
    int32_t loops;
    std::chrono::microseconds length;
  };
  // With a 1500 ms clip, 0 loops play 1.5 s, 1 loop plays 3 s, and 3 loops play 4 × 1.5 s = 6 s.
  const Case cases[] = {{0, 1500ms}, {1, 3s}, {3, 6s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loops);
    const AudioOutput::SoundId id = output_.startSound(1500ms, c.loops);
    // One millisecond short of the end it still plays; at the end, playedTime equals totalLength,
    // so it no longer does.
    env_.fastForwardBy(std::chrono::duration_cast<Duration>(c.length) - 1ms);
    EXPECT_TRUE(output_.isSoundPlaying(id));
    env_.fastForwardBy(1ms);
    EXPECT_FALSE(output_.isSoundPlaying(id));
    EXPECT_EQ(0u, output_.playingSoundCount());
    env_.fastForwardBy(1min);
    // A minute past the end, the played time stays capped at the loops' length.
    EXPECT_EQ(c.length, output_.stopSound(id));
  }
}

TEST_F(SimulatedAudioOutputTest, SoundsKeepTheirOwnTimeAndUnknownIdsAreIgnored) {
  const AudioOutput::SoundId first = output_.startSound(1s, -1);
  env_.fastForwardBy(2s);
  const AudioOutput::SoundId second = output_.startSound(1s, -1);
  env_.fastForwardBy(3s);
  EXPECT_NE(first, second);
  EXPECT_EQ(5s, output_.playedTime(first));
  EXPECT_EQ(3s, output_.playedTime(second));
  EXPECT_EQ(2u, output_.playingSoundCount());

  EXPECT_EQ(0us, output_.stopSound(0));
  EXPECT_EQ(0us, output_.stopSound(second + 100));
  EXPECT_EQ(2u, output_.playingSoundCount());
}

TEST_F(SimulatedAudioOutputTest, ManyLoopsOfALongClipDoNotOverflow) {
  // Half the largest length times 2^31 plays would overflow, so the total becomes
  // microseconds::max() and the sound still plays after an hour.
  const AudioOutput::SoundId id = output_.startSound(std::chrono::microseconds::max() / 2, INT32_MAX);
  env_.fastForwardBy(1h);
  EXPECT_TRUE(output_.isSoundPlaying(id));
  EXPECT_EQ(1h, output_.playedTime(id));
}

}  // namespace
}  // namespace doridoraz
