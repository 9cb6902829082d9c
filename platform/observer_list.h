#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace doridoraz {

// The observers of one platform notification. notify() calls every observer registered when it starts, on the
// notifying thread. remove() is final: once it returns, the observer is not running on another thread and is never
// called again (a call in progress on the removing thread itself, the observer removing itself, finishes).
// Any thread.
//
// Each observer runs under a lock of its own, which is what lets remove() wait for a call in progress; so an
// observer must not wait for another thread that removes an observer of the same list.
template <typename... Args>
class ObserverList {
 public:
  using Observer = std::function<void(const Args&...)>;
  using Id = uint64_t;

  ObserverList() = default;
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // Registers observer (an empty one is ignored, id 0); returns its id for remove().
  Id add(Observer observer) {
    if (!observer) {
      return 0;
    }
    std::lock_guard<std::mutex> lock(mu_);
    const Id id = ++lastId_;
    entries_.emplace(id, std::make_shared<Entry>(std::move(observer)));
    return id;
  }

  // Unregisters the observer id; unknown ids do nothing.
  void remove(Id id) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = entries_.find(id);
      if (it == entries_.end()) {
        return;
      }
      entry = std::move(it->second);
      entries_.erase(it);
    }
    // Waits for a call in progress on another thread; recursive, so an observer may remove itself.
    std::lock_guard<std::recursive_mutex> running(entry->runMu);
    entry->removed = true;
  }

  void notify(const Args&... args) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard<std::mutex> lock(mu_);
      snapshot.reserve(entries_.size());
      for (const auto& [id, entry] : entries_) {
        snapshot.push_back(entry);
      }
    }
    for (const auto& entry : snapshot) {
      std::lock_guard<std::recursive_mutex> running(entry->runMu);
      if (!entry->removed) {
        entry->observer(args...);
      }
    }
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    explicit Entry(Observer o) : observer(std::move(o)) {}
    const Observer observer;
    // Held while the observer runs and while it is removed.
    std::recursive_mutex runMu;
    // Guarded by runMu.
    bool removed = false;
  };

  mutable std::mutex mu_;
  // Guarded by mu_.
  Id lastId_ = 0;
  std::map<Id, std::shared_ptr<Entry>> entries_;
};

}  // namespace doridoraz
