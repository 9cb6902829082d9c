// The engine's media statistics: the call's duration, the "perf" analytics record, CPU overload, network quality,
// the first remote frame, active speakers and bitrate updates from the server.

#include "engine/vexo_native_engine_impl.h"

#include <cstdint>
#include <mutex>
#include <numeric>
#include <string>
#include <utility>

#include "engine/engine_clock.h"
#include "engine/vexo_channel_config.h"
#include "engine/vexo_log.h"
#include "engine/vexo_media_engine.h"
#include "engine/vexo_media_settings.h"
#include "engine/vexo_native_engine_event_handler.h"
#include "engine/vexo_qe_params.h"
#include "engine/vexo_qe_upload.h"

namespace doridoraz {

namespace {

// Input frame rates averaged to tell CPU overload.
constexpr size_t kFrameRateWindow = 20;
// An audio level from which the local user counts as speaking.
constexpr int kSpeakingAudioLevel = 21;
// Last-mile quality levels handed to onLastmileQuality; a lower value is better.
constexpr int kQualityGood = 0;
constexpr int kQualityFair = 1;
constexpr int kQualityPoor = 2;

}  // namespace

void VexoNativeEngineImpl::onRtcStats(const VexoStats& stats, const VexoStatistics& statistics) {
  VexoStats reported = stats;
  // The duration in stats is replaced by the engine's own measure from its media start.
  reported.duration = callDurationSeconds();
  if (initialized_.load(std::memory_order_acquire)) {
    // The perf record is built only when initialised, but the app still gets stats and quality
    // either way.
    sendStatisticsRecord(statistics);
  }
  VexoNativeEngineEventHandler* eventHandler = handler();
  if (eventHandler == nullptr) {
    return;
  }
  eventHandler->onVexoStats(reported);
  const int quality = lastmileQuality(statistics);
  // While ICE is disconnected the quality is forced to poor whatever the statistics say.
  // lastmileQuality still runs first, so its frame-rate window keeps filling.
  const bool interrupted = lastIceState_.load() == static_cast<int32_t>(VEXO_ICE_CONNECTION_STATE::kDisconnected);
  eventHandler->onLastmileQuality(interrupted ? kQualityPoor : quality);
}

int64_t VexoNativeEngineImpl::callDurationSeconds() {
  std::lock_guard<std::mutex> state(stateMu_);
  // Measured from this call's media only: before its first remote frame or ICE connection it is 0.
  const uint64_t start = firstRemoteFrameMs_ != 0 ? firstRemoteFrameMs_ : iceConnectedMs_;
  if (start == 0) {
    return 0;
  }
  // Whole seconds, truncated, e.g. a start at 20000 and now 21999 give 1.
  return static_cast<int64_t>((ATimeMillis() - start) / 1000);
}

void VexoNativeEngineImpl::sendStatisticsRecord(const VexoStatistics& statistics) {
  const int32_t delay = frameProcessDelayMs_.load();
  if (delay != 0) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::onRtcStats m_videoFrameProcessedTimeMs %d", delay);
  }
  VexoQeParams params;
  // Copies the VexoStatistics part of params, then adds the engine's own flags.
  static_cast<VexoStatistics&>(params) = statistics;
  params.face = faceBeauty_.load();
  params.backCamera = backCamera_.load();
  params.mirror = frontCameraMirror_.load();
  params.lamt = localAudioMuted_.load();
  params.enss = enss_.load();
  // Keeps only the low 16 bits of the delay, e.g. 70000 becomes 4464.
  params.pvms = static_cast<uint16_t>(static_cast<uint32_t>(delay) & 0xffffu);
  qeUpload_->statisticsQeBuild(params);
}

int VexoNativeEngineImpl::lastmileQuality(const VexoStatistics& statistics) {
  const VexoJoinChannelConfig current = channel();
  // Audio-only channels are judged by acslr alone: below 11 good, 11 to 20 fair, above 20 poor.
  if (current.allowVideo != 1) {
    if (statistics.acslr < 11) {
      return kQualityGood;
    }
    return statistics.acslr <= 20 ? kQualityFair : kQualityPoor;
  }
  bool overloaded = false;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    // Trims the window to 19 entries before the push, so it holds at most the last 20 vfri values.
    while (frameRateWindow_.size() >= kFrameRateWindow) {
      frameRateWindow_.pop_front();
    }
    frameRateWindow_.push_back(static_cast<int32_t>(statistics.vfri));
    if (frameRateWindow_.size() == kFrameRateWindow) {
      const int64_t sum = std::accumulate(frameRateWindow_.begin(), frameRateWindow_.end(), int64_t{0});
      const int64_t mean = sum / static_cast<int64_t>(kFrameRateWindow);
      // Overload when the integer mean of 20 input frame rates is below half the channel fps, e.g.
      // fps 30 and mean 14. The window is then cleared, so the next alert needs 20 fresh samples.
      if (mean < current.fps / 2) {
        overloaded = true;
        frameRateWindow_.clear();
      }
    }
  }
  if (overloaded) {
    if (VexoNativeEngineEventHandler* eventHandler = handler()) {
      eventHandler->onCpuOverload();
    }
  }
  const int64_t sendBitrate = statistics.basb;
  const int64_t minBitrate = current.minBitrate;
  // Good at 120% of minBitrate or more, fair from minBitrate up to that, poor below it. With
  // minBitrate 500: 600 is good, 550 is fair, 499 is poor.
  if (sendBitrate >= minBitrate * 120 / 100) {
    return kQualityGood;
  }
  return sendBitrate < minBitrate ? kQualityPoor : kQualityFair;
}

void VexoNativeEngineImpl::onFirstRemoteVideoFrame(int width, int height, const std::string& userId) {
  const uint64_t now = ATimeMillis();
  uint64_t joinStart = 0;
  {
    std::lock_guard<std::mutex> state(stateMu_);
    firstRemoteFrameMs_ = now;
    joinStart = joinStartMs_;
  }
  VexoNativeEngineEventHandler* eventHandler = handler();
  // The app hears only of the first frame, through the exchange on firstRemoteFrameReported_.
  if (eventHandler == nullptr || firstRemoteFrameReported_.exchange(true)) {
    return;
  }
  vexoLog(kVlogError, "VexoNativeEngineImpl::onFirstRemoteVideoFrame width %d, height %d, userId %s", width, height,
          userId.c_str());
  eventHandler->onFirstRemoteVideoFrame(width, height, static_cast<int>(now - joinStart));
}

void VexoNativeEngineImpl::onActiveSpeakerDetected(std::vector<std::string> userIds) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onActiveSpeakerDetected active_speakers size:[%d]",
          static_cast<int>(userIds.size()));
  VexoNativeEngineEventHandler* eventHandler = handler();
  if (eventHandler == nullptr) {
    return;
  }
  int level = 0;
  // The local user is added only when withMedia reports that it reached the media engine and the
  // level is at least 21. Otherwise userIds pass on unchanged.
  if (withMedia([&](VexoMediaEngine& engine) { level = engine.getAudioLevel(); }) && level >= kSpeakingAudioLevel) {
    userIds.push_back(config().userId);
  }
  eventHandler->onActiveSpeakerDetected(std::move(userIds));
}

void VexoNativeEngineImpl::onConfigUpdate(const VexoChannelConfig& config) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onConfigUpdate");
  const VexoMediaSettings& media = config.media;
  // A pair whose min is not below its max is rejected whole, e.g. 800 and 800, and the bitrates
  // stay as they were.
  if (media.minBitrate >= media.maxBitrate) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::onConfigUpdate error, min >= max");
    return;
  }
  // The engine's own bitrates stay those of the join answer.
  withMedia([&](VexoMediaEngine& engine) {
    vexoLog(kVlogError, "VexoNativeEngineImpl::onConfigUpdate SetVideoMinMaxBitrate start %d, min %d, max %d",
            media.startBitrate, media.minBitrate, media.maxBitrate);
    (void)engine.setVideoBitrate(media.startBitrate, media.minBitrate, media.maxBitrate);
  });
}

}  // namespace doridoraz
