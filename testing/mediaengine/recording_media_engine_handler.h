/*
 * Records media engine callbacks into one Snapshot guarded by mu_, for tests to read or wait on.
 * Every override goes through record, which applies its change under the lock, appends the calling
 * thread's id, wakes every waiter and then runs afterEachReport. Overrides that keep no data still
 * add a thread id, so threads has one entry per callback of any kind. snapshot and countIce work
 * on copies, while waitFor blocks on changed_ until its predicate holds over the live snapshot.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/vexo_media_engine_handler.h"

namespace doridoraz {

// Test support: a media engine handler that records what the media engine reports, with the thread of each
// report, and lets a test wait for a report with a generous deadline. Any thread.
class RecordingMediaEngineHandler : public VexoMediaEngineHandler {
 public:
  // One onLocalSdpCandidatesReady report, holding the SDP, candidates and result code as given.
  struct LocalDescription {
    VexoSdpInfo sdp;
    std::vector<VexoCandidateInfo> candidates;
    int result = 0;
  };
  struct Snapshot {
    std::vector<LocalDescription> localDescriptions;
    std::vector<VEXO_ICE_CONNECTION_STATE> iceStates;
    std::vector<std::pair<VexoStats, VexoStatistics>> stats;
    std::vector<bool> backCamera;
    int firstLocalFrames = 0;
    int firstRemoteFrames = 0;
    std::vector<std::thread::id> threads;  // of every report, in order
    // Windows of the mixed layout: "<user> x,y wxh of bgWxbgH".
    std::vector<std::string> publishedWindows;
    int speakerReports = 0;
  };

  virtual ~RecordingMediaEngineHandler() = default;

  // Returns a copy, so callers may read it while reports keep arriving.
  Snapshot snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  // Waits until done(snapshot) holds; false after the deadline.
  bool waitFor(const std::function<bool(const Snapshot&)>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
    // The predicate runs under mu_ before the first wait and after each wakeup, so a condition
    // already met returns true at once; done must not call snapshot or anything else that takes
    // mu_.
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, deadline, [&] { return done(seen_); });
  }

  // Counts in a copy; e.g. iceStates {checking, connected, connected} and state connected give 2.
  size_t countIce(VEXO_ICE_CONNECTION_STATE state) const {
    const Snapshot seen = snapshot();
    size_t count = 0;
    for (VEXO_ICE_CONNECTION_STATE reported : seen.iceStates) {
      count += reported == state ? 1 : 0;
    }
    return count;
  }

  // Called at the end of every report, on the reporting thread, without the recorder's lock.
  std::function<void()> afterEachReport;

  void onLocalSdpReady(const std::string&, bool) override {
    record([](Snapshot&) {});
  }
  void onLocalCandidateReady(const std::string&, int, const std::string&) override {
    record([](Snapshot&) {});
  }
  void onLocalSdpCandidatesReady(const VexoSdpInfo& sdp, const std::vector<VexoCandidateInfo>& candidates,
                                 int result) override {
    record([&](Snapshot& s) { s.localDescriptions.push_back({sdp, candidates, result}); });
  }
  void OnIceConnectionChange(VEXO_ICE_CONNECTION_STATE state) override {
    record([&](Snapshot& s) { s.iceStates.push_back(state); });
  }
  void onFirstLocalVideoFrame(int, int) override {
    record([](Snapshot& s) { ++s.firstLocalFrames; });
  }
  void onFirstRemoteVideoFrame(int, int, const std::string&) override {
    record([](Snapshot& s) { ++s.firstRemoteFrames; });
  }
  void onUserPublishVideo(std::string userId, int x, int y, int, int width, int height, int bgWidth, int bgHeight,
                          bool) override {
    // E.g. user "u1" at 0,0 sized 320 by 240 on a 640 by 480 background gives "u1 0,0 320x240 of
    // 640x480"; the unnamed int and bool are not kept.
    record([&](Snapshot& s) {
      s.publishedWindows.push_back(userId + " " + std::to_string(x) + "," + std::to_string(y) + " " +
                                   std::to_string(width) + "x" + std::to_string(height) + " of " +
                                   std::to_string(bgWidth) + "x" + std::to_string(bgHeight));
    });
  }
  void onUserUnpublishVideo(std::string) override {
    record([](Snapshot&) {});
  }
  void onShowBackgroundView() override {
    record([](Snapshot&) {});
  }
  void onHideBackgroundView() override {
    record([](Snapshot&) {});
  }
  void onRtcStats(const VexoStats& stats, const VexoStatistics& statistics) override {
    record([&](Snapshot& s) { s.stats.emplace_back(stats, statistics); });
  }
  void onVideoFrameCaptured(void*, int) override {
    record([](Snapshot&) {});
  }
  void onAudioFrameProcess(bool, int16_t*, unsigned long, int, bool) override {
    record([](Snapshot&) {});
  }
  void onUseBackCamera(bool back) override {
    record([&](Snapshot& s) { s.backCamera.push_back(back); });
  }
  void onVideoResolutionChanged(int, int) override {
    record([](Snapshot&) {});
  }
  void onActiveSpeakerDetected(std::vector<std::string>) override {
    record([](Snapshot& s) { ++s.speakerReports; });
  }

 private:
  // Notifies after the lock is dropped and calls afterEachReport outside it, so the hook may call
  // snapshot or waitFor without deadlocking.
  template <typename Change>
  void record(Change&& change) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      change(seen_);
      seen_.threads.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
    if (afterEachReport) {
      afterEachReport();
    }
  }

  // Mutable so the const readers can lock it and wait on changed_.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  // Guarded by mu_.
  Snapshot seen_;
};

}  // namespace doridoraz
