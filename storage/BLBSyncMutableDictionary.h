#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace doridoraz {

// A map whose every operation runs under one lock of its own, so that calls from any thread are serialised and
// each returns its result at once. The networking layer keeps its running transfers in one.
template <typename Key, typename Value>
class BLBSyncMutableDictionary {
 public:
  BLBSyncMutableDictionary() = default;
  BLBSyncMutableDictionary(const BLBSyncMutableDictionary&) = delete;
  BLBSyncMutableDictionary& operator=(const BLBSyncMutableDictionary&) = delete;

  std::vector<Key> allKeys() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Key> keys;
    for (const auto& [key, value] : dictionary_) {
      keys.push_back(key);
    }
    return keys;
  }
  std::optional<Value> objectForKey(const Key& key) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = dictionary_.find(key);
    return found != dictionary_.end() ? std::optional<Value>(found->second) : std::nullopt;
  }
  void setObject_forKey(Value object, const Key& key) {
    std::lock_guard<std::mutex> lock(mu_);
    dictionary_.insert_or_assign(key, std::move(object));
  }
  void removeObjectForKey(const Key& key) {
    std::lock_guard<std::mutex> lock(mu_);
    dictionary_.erase(key);
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<Key, Value> dictionary_;
};

}  // namespace doridoraz
