#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http_client.h"
#include "platform/result.h"

namespace doridoraz {

// Carries the events of one streamed exchange from the thread that drives it to the executor its handlers name.
// There they run one at a time and in the order of the events, the completion last, even on an executor of several
// threads; the events of different exchanges may run at the same time. A body chunk is copied once, into a buffer
// of the hand-over's own, as the driver's buffer is gone when its call returns. While kMostWaitingBodyBytes wait to
// be handed over, a further chunk is not taken: the driver pauses the exchange until resume is called, so a slow
// handler slows its own exchange and the memory held stays bounded. Reports of bytes sent that wait are folded
// into one.
//
// A head or a chunk the handlers refuse ends the exchange (end is called with the refusal); later chunks are not
// handed over and the completion receives the refusal. When the executor drops a task of the hand-over unrun, nothing
// more is handed over, end is called with kCancelled and the completion is destroyed unrun.
//
// Shared by the driver and the tasks it posts. The driver's calls come from one thread at a time, complete() last;
// resume and end run on the executor's threads (or on the thread that dropped a task).
class HttpStreamHandOver : public std::enable_shared_from_this<HttpStreamHandOver> {
 public:
  // Enough to keep a consumer busy while the driver reads on; small beside a transfer of any size.
  static constexpr size_t kMostWaitingBodyBytes = size_t{2} << 20;

  // What became of a chunk offered with data().
  enum class Taken {
    kTaken,    // handed over
    kFull,     // not taken: pause the exchange until resume is called, then offer it again
    kRefused,  // not taken: the exchange is ending (a handler refused a chunk, or the hand-over was dropped)
  };

  // handlers.callbackExecutor must be set.
  static std::shared_ptr<HttpStreamHandOver> create(HttpStreamHandlers handlers, HttpCompletion completion,
                                                    std::function<void()> resume, std::function<void(Result)> end);
  HttpStreamHandOver(const HttpStreamHandOver&) = delete;
  HttpStreamHandOver& operator=(const HttpStreamHandOver&) = delete;

  // Whether the handlers take the body (else the driver collects it for the completion).
  bool takesBody() const { return static_cast<bool>(handlers_.onData); }

  // The driver's events.
  void response(const HttpResponse& head);
  Taken data(std::string_view chunk);
  void bodySent(int64_t bytesSent, int64_t totalBytesSent, int64_t totalBytesExpectedToSend);
  void complete(Expected<HttpResponse> outcome);

 private:
  struct Head {
    HttpResponse head;
  };
  struct Chunk {
    std::string bytes;
  };
  struct BodySent {
    int64_t bytesSent;
    int64_t totalBytesSent;
    int64_t totalBytesExpectedToSend;
  };
  struct End {
    Expected<HttpResponse> outcome;
  };
  using Event = std::variant<Head, Chunk, BodySent, End>;
  class DrainTask;

  HttpStreamHandOver(HttpStreamHandlers handlers, HttpCompletion completion, std::function<void()> resume,
                     std::function<void(Result)> end);

  // Queues event and makes sure a task runs the queue; or drops it once the hand-over was dropped.
  void post(Event event);
  void postDrainTask();
  // The task on the executor: runs the queued events until none is left.
  void drain();
  void deliver(Event& event);
  void deliverChunk(Chunk& chunk);
  // Ends the exchange with refusal, unless a refusal ended it already.
  void refuse(Result refusal);
  // The executor dropped a task unrun.
  void abandon();

  // Constant after construction.
  const HttpStreamHandlers handlers_;
  const std::function<void()> resume_;
  const std::function<void(Result)> end_;

  // Touched by the task that runs the queue only (one at a time).
  HttpCompletion completion_;

  std::mutex mu_;
  // Guarded by mu_.
  std::deque<Event> events_;
  bool drainPosted_ = false;
  size_t waitingBodyBytes_ = 0;
  bool full_ = false;  // a chunk was not taken for want of room: the driver waits for resume
  std::optional<Result> refusal_;
  bool abandoned_ = false;
  std::vector<std::string> spareBuffers_;
};

}  // namespace doridoraz
