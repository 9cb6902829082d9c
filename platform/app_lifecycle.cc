/*
 * Keeps the simulated application in one object for the process: observers filtered by
 * notification name share one ObserverList, the orientation, idle timer and version are read and
 * written under mu_, and the simulation methods post each notification as a task on the main
 * queue, so observers hear it only when that queue runs.
 */
#include "platform/app_lifecycle.h"

#include <cassert>
#include <utility>

#include "platform/dispatch.h"

namespace doridoraz {

Application& Application::shared() {
  // Kept for the life of the process: observers may be removed while statics are destroyed.
  static Application* const instance = new Application();
  return *instance;
}

uint64_t Application::addObserver(ApplicationNotification name, Observer observer) {
  // An empty observer is not registered; 0 is returned as its id.
  if (!observer) {
    return 0;
  }
  // Each observer is wrapped in a filter on its name, so one list serves every notification and
  // each post reaches only those that asked for it.
  return observers_.add([name, observer = std::move(observer)](const ApplicationNotification& posted) {
    if (posted == name) {
      observer();
    }
  });
}

void Application::removeObserver(uint64_t id) { observers_.remove(id); }

InterfaceOrientation Application::statusBarOrientation() const {
  std::lock_guard<std::mutex> lock(mu_);
  return orientation_;
}

bool Application::isIdleTimerDisabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idleTimerDisabled_;
}

void Application::setIdleTimerDisabled(bool disabled) {
  assert(isMainThread());
  std::lock_guard<std::mutex> lock(mu_);
  idleTimerDisabled_ = disabled;
}

double Application::foundationVersionNumber() const {
  std::lock_guard<std::mutex> lock(mu_);
  return foundationVersion_;
}

void Application::setFoundationVersionNumber(double version) {
  std::lock_guard<std::mutex> lock(mu_);
  foundationVersion_ = version;
}

void Application::enterBackground() {
  // Posted as two tasks, resign first, matching the platform's order.
  postNotification(ApplicationNotification::kWillResignActive);
  postNotification(ApplicationNotification::kDidEnterBackground);
}

void Application::enterForeground() {
  postNotification(ApplicationNotification::kWillEnterForeground);
  postNotification(ApplicationNotification::kDidBecomeActive);
}

void Application::terminate() { postNotification(ApplicationNotification::kWillTerminate); }

void Application::rotate(InterfaceOrientation orientation) {
  mainQueue().async([this, orientation] {
    {
      // The lock is released before notifying, so an observer that reads statusBarOrientation()
      // does not block on mu_, which std::mutex would not let the same thread take twice.
      std::lock_guard<std::mutex> lock(mu_);
      orientation_ = orientation;
    }
    observers_.notify(ApplicationNotification::kDidChangeStatusBarOrientation);
  });
}

void Application::postNotification(ApplicationNotification name) {
  // The object lives for the process, so the task may hold it by reference.
  mainQueue().async([this, name] { observers_.notify(name); });
}

}  // namespace doridoraz
