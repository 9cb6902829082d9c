#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace doridoraz {

// How the emulated service answers a client's request of one message type (engine messages: their api), instead of
// answering it normally.
struct ServiceReply {
  // As if the request was lost: no answer, nothing done. The client's resend is taken as a new request.
  bool silent = false;
  // Any other code: the answer carries it, with causeCode and cause in its body, and nothing is done.
  int responseCode = 200;
  int64_t causeCode = 0;
  std::string cause;

  static ServiceReply none() {
    ServiceReply reply;
    reply.silent = true;
    return reply;
  }
  static ServiceReply failing(int responseCode, int64_t causeCode = 0, std::string cause = {}) {
    ServiceReply reply;
    reply.responseCode = responseCode;
    reply.causeCode = causeCode;
    reply.cause = std::move(cause);
    return reply;
  }
};

// How the engine answer inside a "vexo_media" message comes out (join, leave, call, answer, cancel, the media
// answer to an offer, the user list), instead of the normal answer.
struct EngineReply {
  // No engine answer, and nothing done (the service envelope is still answered).
  bool silent = false;
  // Not 0: the engine answer carries it and errorMsg, and nothing else is done (a callee is not called, ...).
  int32_t errorCode = 0;
  std::string errorMsg;
  // The request is handled as usual, but its engine answer goes out only after the next engine message that the
  // service sends the same client (a call offered to it, say): the two cross on their way.
  bool held = false;

  static EngineReply none() {
    EngineReply reply;
    reply.silent = true;
    return reply;
  }
  static EngineReply heldBack() {
    EngineReply reply;
    reply.held = true;
    return reply;
  }
  static EngineReply failing(int32_t errorCode, std::string errorMsg) {
    EngineReply reply;
    reply.errorCode = errorCode;
    reply.errorMsg = std::move(errorMsg);
    return reply;
  }
};

// Scripts by key, each for a number of uses or for every use. Emulator queue only.
template <typename Reply>
class ScriptBook {
 public:
  static constexpr int kEveryTime = -1;

  // Holds reply for the next times uses of key (kEveryTime: until changed); times 0 clears it.
  void set(const std::string& key, Reply reply, int times) {
    if (times == 0) {
      entries_.erase(key);
    } else {
      entries_[key] = Entry{std::move(reply), times};
    }
  }
  void clearAll() { entries_.clear(); }
  // The scripted reply for one use of key, consuming that use; nothing when key has no script.
  std::optional<Reply> take(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      return std::nullopt;
    }
    Reply reply = found->second.reply;
    if (found->second.remaining > 0 && --found->second.remaining == 0) {
      entries_.erase(found);
    }
    return reply;
  }

 private:
  struct Entry {
    Reply reply;
    int remaining = kEveryTime;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace doridoraz
