#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/observer_list.h"

namespace doridoraz {

// The application notifications that the library observes.
enum class ApplicationNotification {
  kDidBecomeActive,
  kWillResignActive,
  kDidEnterBackground,
  kWillEnterForeground,
  kDidChangeStatusBarOrientation,
  kWillTerminate,
};

// Interface orientations, numbered as the platform numbers them.
enum class InterfaceOrientation : int64_t {
  kUnknown = 0,
  kPortrait = 1,
  kPortraitUpsideDown = 2,
  kLandscapeRight = 3,
  kLandscapeLeft = 4,
};

// The application's life cycle, simulated: the foreground and background notifications, the status-bar
// orientation, the idle timer and the version number of the platform's foundation library. Tests and the example
// host drive it (enterBackground(), rotate()); the notifications are delivered on the main queue, in the order the
// platform sends them, to the observers registered when each is delivered.
//
// One object per process; any thread, guarded by mu_, except setIdleTimerDisabled (main queue only).
class Application {
 public:
  using Observer = std::function<void()>;

  static Application& shared();

  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Registers observer for the notification name; returns its id. removeObserver is final (see ObserverList).
  uint64_t addObserver(ApplicationNotification name, Observer observer);
  void removeObserver(uint64_t id);
  size_t observerCount() const { return observers_.size(); }

  // kPortrait until the device is rotated.
  InterfaceOrientation statusBarOrientation() const;

  // While disabled the screen stays on. Enabled at start.
  bool isIdleTimerDisabled() const;
  // Main queue only.
  void setIdleTimerDisabled(bool disabled);

  // A platform recent enough for everything the library asks of it, unless set otherwise.
  double foundationVersionNumber() const;

  // --- Simulation, any thread. Each posts its notifications to the main queue.

  // Will resign active, then did enter background.
  void enterBackground();
  // Will enter foreground, then did become active.
  void enterForeground();
  // Will terminate: the application is about to end.
  void terminate();
  // On the main queue: the status-bar orientation becomes orientation, then its change is notified.
  void rotate(InterfaceOrientation orientation);
  void setFoundationVersionNumber(double version);
  // Posts the notification name alone.
  void postNotification(ApplicationNotification name);

  static constexpr double kDefaultFoundationVersionNumber = 1600.0;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  InterfaceOrientation orientation_ = InterfaceOrientation::kPortrait;
  bool idleTimerDisabled_ = false;
  double foundationVersion_ = kDefaultFoundationVersionNumber;

  ObserverList<ApplicationNotification> observers_;
};

}  // namespace doridoraz
