/*
 * Tests AudioPlayer against a SimulatedAudioOutput each test owns, while a MockTimeEnvironment
 * advances time so that played time can be checked without waiting. Each test builds a player from
 * generated WAV bytes through makePlayer, drives play, stop, loops and volume, and checks
 * isPlaying, playedTime and the output's count of playing sounds. One test checks that create
 * without an output uses the process-wide audioOutput().
 */
#include "platform/audio_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "testing/mock_time.h"
#include "testing/sound_bytes.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

class AudioPlayerTest : public testing::Test {
 protected:
  // A one-second tone.
  std::unique_ptr<AudioPlayer> makePlayer() {
    Expected<std::unique_ptr<AudioPlayer>> player = AudioPlayer::create(makeWavBytes(8000, 1, 8000), output_);
    // A decode failure fails the calling test without stopping it; the nullptr returned then lets
    // each test's ASSERT_NE end it.
    EXPECT_TRUE(player.ok()) << player.result().message();
    return player.ok() ? std::move(*player) : nullptr;
  }

  MockTimeEnvironment env_;
  std::shared_ptr<SimulatedAudioOutput> output_ = std::make_shared<SimulatedAudioOutput>();
};

TEST_F(AudioPlayerTest, ATonePlayedWithoutEndPlaysUntilStopped) {
  std::unique_ptr<AudioPlayer> player = makePlayer();
  ASSERT_NE(nullptr, player);
  EXPECT_EQ(1s, player->duration());
  player->setNumberOfLoops(-1);
  EXPECT_TRUE(player->prepareToPlay());
  EXPECT_TRUE(player->play());
  // With numberOfLoops -1 the one-second sound loops on, so after 90 s it still plays and 90 s
  // have been played.
  env_.fastForwardBy(90s);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(90s, player->playedTime());

  player->stop();
  // Time after stop() adds nothing: playedTime keeps the last play's 90 s, and the output holds no
  // sound.
  env_.fastForwardBy(10s);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(90s, player->playedTime());
  EXPECT_EQ(0u, output_->playingSoundCount());
}

TEST_F(AudioPlayerTest, AToneWithLoopsStopsByItselfAndPlaysAgainFromTheStart) {
  std::unique_ptr<AudioPlayer> player = makePlayer();
  ASSERT_NE(nullptr, player);
  player->setNumberOfLoops(2);
  ASSERT_TRUE(player->play());
  // Loops 2 means three plays of one second, so after 10 s the player has stopped by itself at 3 s
  // of play.
  env_.fastForwardBy(10s);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(3s, player->playedTime());

  // A new play counts from zero, not on from the last play's 3 s.
  ASSERT_TRUE(player->play());
  env_.fastForwardBy(1s);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(1s, player->playedTime());
}

TEST_F(AudioPlayerTest, PlayWhilePlayingGoesOnAndStopWithoutPlayIsHarmless) {
  std::unique_ptr<AudioPlayer> player = makePlayer();
  ASSERT_NE(nullptr, player);
  // stop() before any play is allowed and leaves playedTime at zero.
  player->stop();
  EXPECT_EQ(0us, player->playedTime());
  player->setNumberOfLoops(-1);
  ASSERT_TRUE(player->play());
  env_.fastForwardBy(5s);
  // A second play() while playing continues the same sound: played time runs on to 10 s and the
  // output still holds one sound.
  ASSERT_TRUE(player->play());
  env_.fastForwardBy(5s);
  EXPECT_EQ(10s, player->playedTime());
  EXPECT_EQ(1u, output_->playingSoundCount());
}

TEST_F(AudioPlayerTest, ADestroyedPlayerLeavesNothingPlaying) {
  std::unique_ptr<AudioPlayer> player = makePlayer();
  ASSERT_NE(nullptr, player);
  player->setNumberOfLoops(-1);
  ASSERT_TRUE(player->play());
  EXPECT_EQ(1u, output_->playingSoundCount());
  // Destroying the player stops its looping sound on the output.
  player.reset();
  EXPECT_EQ(0u, output_->playingSoundCount());
}

TEST_F(AudioPlayerTest, VolumeStaysBetweenSilenceAndFull) {
  std::unique_ptr<AudioPlayer> player = makePlayer();
  ASSERT_NE(nullptr, player);
  EXPECT_EQ(1.0f, player->volume());
  struct Case {
    float set;
    float kept;
  };
  // Each pair is the value set and the value kept: below 0 becomes 0, above 1 (infinity too)
  // becomes 1, NaN becomes 0.
  const Case cases[] = {{0.1f, 0.1f}, {0.0f, 0.0f}, {1.0f, 1.0f},    {-0.5f, 0.0f},
                        {7.0f, 1.0f}, {NAN, 0.0f},  {INFINITY, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    player->setVolume(c.set);
    EXPECT_EQ(c.kept, player->volume());
  }
}

TEST_F(AudioPlayerTest, BytesThatDoNotDecodeGiveNoPlayer) {
  const std::string wav = makeWavBytes(8000, 1, 8000);
  // Empty bytes, text that is no sound, and only the first 30 bytes of a WAV each fail to decode.
  for (const std::string& bytes : {std::string(), std::string("ring ring"), wav.substr(0, 30)}) {
    SCOPED_TRACE(bytes.size());
    Expected<std::unique_ptr<AudioPlayer>> player = AudioPlayer::create(bytes, output_);
    ASSERT_FALSE(player.ok());
    // find returning 0 checks that the message begins with this text.
    EXPECT_EQ(0u, player.result().message().find("cannot decode the sound: "));
  }
}

TEST_F(AudioPlayerTest, PlayersUseTheMachinesOutputUnlessGivenOne) {
  Expected<std::unique_ptr<AudioPlayer>> player = AudioPlayer::create(makeWavBytes(8000, 1, 8000));
  ASSERT_TRUE(player.ok());
  // The machine's output is shared across the process, so counts are compared with the count
  // before rather than with zero.
  const size_t before = audioOutput()->playingSoundCount();
  ASSERT_TRUE((*player)->play());
  EXPECT_EQ(before + 1, audioOutput()->playingSoundCount());
  (*player)->stop();
  EXPECT_EQ(before, audioOutput()->playingSoundCount());
}

}  // namespace
}  // namespace doridoraz
