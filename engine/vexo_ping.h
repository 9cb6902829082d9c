#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/vexo_test_speed_results.h"

namespace doridoraz {

class IPingCallback;

// One relay speed-test worker: measures round-trip time and loss towards the hosts of a request with a 24-byte
// UDP echo exchange (measureVexoPingHost), on a thread of its own, and reports one result per host to its
// IPingCallback on that thread. A worker whose request has reason 0 (the server asked) keeps its thread between
// tests and is woken by the next request; for any other reason the thread ends after each test and the next
// request starts a new one. A request that arrives while a test runs is dropped: there is no queue. A test ends
// within the run limit (a minute unless set): when it is up, the hosts measured so far are reported.
// Owned by the engine, which deletes it before itself: the destructor stops the test and joins the thread, so no
// report comes after it. SetCallback, SetConfig, quitping, cancelTest and isBusy may be called from any thread.
class VexoPing {
 public:
  // The most receive passes that may follow the last datagram to a host.
  static constexpr int32_t kMaxTailLimit = 300;
  // The longest a test runs, whatever its request asks: its hosts and datagrams are bounded, but a request of many
  // hosts that do not answer would still take minutes.
  static constexpr std::chrono::milliseconds kRunLimit{60'000};

  // tailLimit: receive passes allowed after the last datagram to a host, capped at 300 (the engine passes 100).
  // receiveWait: how long one receive pass waits for an answer; tests shorten it.
  // allowLoopback: lets its tests reach 127.0.0.0/8 (see VexoPingHostRun); tests set it.
  // runLimit: the longest a test runs; tests shorten it.
  explicit VexoPing(int32_t tailLimit, std::chrono::milliseconds receiveWait = std::chrono::milliseconds(10),
                    bool allowLoopback = false, std::chrono::milliseconds runLimit = kRunLimit);
  virtual ~VexoPing();
  VexoPing(const VexoPing&) = delete;
  VexoPing& operator=(const VexoPing&) = delete;

  // The receiver of reports; not owned, must outlive the worker's thread (the destructor joins it).
  void SetCallback(IPingCallback* callback);
  // Starts a test of request's hosts (the interval raised to 10 ms when below) and answers true. Checking that no
  // test runs and starting this one are one step, so of two callers at most one starts. Answers false, changing
  // nothing, when a test is running, when the request has no items, or after quitping.
  bool SetConfig(const VexoTestSpeedResults& request);
  // Stops the worker for good: a running test stops at its next check and reports nothing, a waiting thread ends,
  // and no later request starts. Does not wait; the destructor joins the thread.
  void quitping();
  // Ends the running test, if any, at its next check without a report (its channel was left); the worker takes the
  // next request as usual. Does not wait.
  void cancelTest();
  // True while a test runs.
  bool isBusy() const;

  int32_t tailLimit() const { return tailLimit_; }

 private:
  // The worker thread: waits for a request, runs it, and for reason 0 waits for the next one.
  void pingThread();
  // Measures every host of request and reports the results, unless told to quit or cancelled.
  void runTest(const VexoTestSpeedResults& request);
  // Pauses for d, or until the deadline if that comes first; false when the test is to stop by then.
  bool pause(std::chrono::milliseconds d, std::chrono::steady_clock::time_point deadline);
  // Whether the running test is to stop: told to quit, cancelled, or past its deadline.
  bool stopping(std::chrono::steady_clock::time_point deadline) const;

  const int32_t tailLimit_;
  const std::chrono::milliseconds receiveWait_;
  const bool allowLoopback_;
  const std::chrono::milliseconds runLimit_;
  std::atomic<IPingCallback*> callback_{nullptr};
  // Read by the running test without the lock; written under mu_, so that waits on wakeUp_ see them. cancelled_ is
  // cleared when the next test is set.
  std::atomic<bool> quit_{false};
  std::atomic<bool> cancelled_{false};

  mutable std::mutex mu_;
  std::condition_variable wakeUp_;
  // Guarded by mu_.
  VexoTestSpeedResults request_;
  bool busy_ = false;
  bool wake_ = false;
  // The thread has returned, or is about to without touching this object again.
  bool threadEnded_ = false;
  // Started and joined only by the caller that set busy_ (SetConfig) and by the destructor.
  std::thread thread_;
};

}  // namespace doridoraz
