/*
 * Carries a streamed exchange's events from the client's thread to callbackExecutor, one at a time
 * and in order. response, data, bodySent and complete each queue an Event under mu_. The first
 * post into an empty queue schedules one DrainTask, which delivers events until none are left.
 * data holds back the network: it answers kFull once the waiting body bytes reach
 * kMostWaitingBodyBytes, and resume_ is called when they fall to half. A failing handler records
 * refusal_ and calls end_, and a drain task dropped unrun abandons the hand-over.
 */
#include "platform/http_stream_hand_over.h"

#include <utility>

namespace doridoraz {

namespace {

// Buffers of delivered chunks kept for the next ones, so that a long body does not cost an allocation per chunk.
constexpr size_t kMostSpareBuffers = 4;

}  // namespace

// Runs the hand-over's queue on the executor; when the executor drops it unrun, abandons the hand-over instead.
class HttpStreamHandOver::DrainTask {
 public:
  // Keeps the hand-over alive until the task has run or been destroyed.
  explicit DrainTask(std::shared_ptr<HttpStreamHandOver> handOver) : handOver_(std::move(handOver)) {}
  // Runs when the executor destroys its last copy of the work, whether it ran or not; ran_ tells
  // the two apart.
  ~DrainTask() {
    if (!ran_) {
      handOver_->abandon();
    }
  }
  DrainTask(const DrainTask&) = delete;
  DrainTask& operator=(const DrainTask&) = delete;

  void run() {
    ran_ = true;
    handOver_->drain();
  }

 private:
  const std::shared_ptr<HttpStreamHandOver> handOver_;
  bool ran_ = false;
};

std::shared_ptr<HttpStreamHandOver> HttpStreamHandOver::create(HttpStreamHandlers handlers, HttpCompletion completion,
                                                               std::function<void()> resume,
                                                               std::function<void(Result)> end) {
  // Owned by a shared_ptr from the start, since postDrainTask calls shared_from_this.
  return std::shared_ptr<HttpStreamHandOver>(
      new HttpStreamHandOver(std::move(handlers), std::move(completion), std::move(resume), std::move(end)));
}

HttpStreamHandOver::HttpStreamHandOver(HttpStreamHandlers handlers, HttpCompletion completion,
                                       std::function<void()> resume, std::function<void(Result)> end)
    : handlers_(std::move(handlers)),
      resume_(std::move(resume)),
      end_(std::move(end)),
      completion_(std::move(completion)) {}

void HttpStreamHandOver::response(const HttpResponse& head) {
  // Without onResponse the head is not queued at all.
  if (handlers_.onResponse) {
    post(Head{head});
  }
}

HttpStreamHandOver::Taken HttpStreamHandOver::data(std::string_view chunk) {
  std::string buffer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // kRefused tells the caller that this chunk was not taken and no more will be.
    if (refusal_ || abandoned_) {
      return Taken::kRefused;
    }
    // The limit is checked before adding, so one chunk may carry the waiting bytes past it; full_
    // records that kFull was answered, so that a later delivery calls resume_.
    if (waitingBodyBytes_ >= kMostWaitingBodyBytes) {
      full_ = true;
      return Taken::kFull;
    }
    waitingBodyBytes_ += chunk.size();
    if (!spareBuffers_.empty()) {
      // Reuses the buffer of a delivered chunk so that its capacity serves the next one.
      buffer = std::move(spareBuffers_.back());
      spareBuffers_.pop_back();
    }
  }
  buffer.assign(chunk);  // outside the lock: the consumer goes on meanwhile
  post(Chunk{std::move(buffer)});
  return Taken::kTaken;
}

void HttpStreamHandOver::bodySent(int64_t bytesSent, int64_t totalBytesSent, int64_t totalBytesExpectedToSend) {
  if (!handlers_.onBodySent) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A report still waiting at the back of the queue absorbs this one: bytesSent adds up and the
    // totals take the newest values. Example: waiting 100/100/1000 and new 50/150/1000 give
    // 150/150/1000.
    if (!events_.empty()) {
      if (auto* waiting = std::get_if<BodySent>(&events_.back())) {
        waiting->bytesSent += bytesSent;
        waiting->totalBytesSent = totalBytesSent;
        waiting->totalBytesExpectedToSend = totalBytesExpectedToSend;
        return;
      }
    }
  }
  post(BodySent{bytesSent, totalBytesSent, totalBytesExpectedToSend});
}

// The end goes through the same queue, so the completion runs after every event posted before it.
void HttpStreamHandOver::complete(Expected<HttpResponse> outcome) { post(End{std::move(outcome)}); }

void HttpStreamHandOver::post(Event event) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (abandoned_) {
      return;
    }
    // Pushing and testing drainPosted_ under one lock means that a drain which found the queue
    // empty has already cleared the flag, so this post schedules a new drain.
    events_.push_back(std::move(event));
    if (drainPosted_) {
      return;
    }
    drainPosted_ = true;
  }
  postDrainTask();
}

void HttpStreamHandOver::postDrainTask() {
  // The task is held through a shared_ptr so the lambda stays copyable for std::function while the
  // task itself is not copyable.
  auto task = std::make_shared<DrainTask>(shared_from_this());
  handlers_.callbackExecutor->execute([task] { task->run(); });
}

void HttpStreamHandOver::drain() {
  // Each event is taken out under the lock and delivered outside it, so the client's posts never
  // wait on a handler.
  for (;;) {
    std::optional<Event> event;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (events_.empty()) {
        drainPosted_ = false;
        return;
      }
      event.emplace(std::move(events_.front()));
      events_.pop_front();
    }
    deliver(*event);
  }
}

void HttpStreamHandOver::deliver(Event& event) {
  if (auto* head = std::get_if<Head>(&event)) {
    if (Result taken = handlers_.onResponse(head->head); !taken.ok()) {
      refuse(std::move(taken));
    }
  } else if (auto* chunk = std::get_if<Chunk>(&event)) {
    deliverChunk(*chunk);
  } else if (auto* sent = std::get_if<BodySent>(&event)) {
    handlers_.onBodySent(sent->bytesSent, sent->totalBytesSent, sent->totalBytesExpectedToSend);
  } else if (auto* end = std::get_if<End>(&event)) {
    std::optional<Result> refusal;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A refusal recorded by a handler takes the place of the client's outcome.
      refusal = refusal_;
    }
    // Moved out and cleared, so a second End would find no completion to call.
    HttpCompletion completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) {
      completion(refusal ? Expected<HttpResponse>(std::move(*refusal)) : std::move(end->outcome));
    }
  }
}

void HttpStreamHandOver::deliverChunk(Chunk& chunk) {
  bool refusedBefore;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refusedBefore = refusal_.has_value();
  }
  // After a refusal, chunks still queued are counted and recycled without calling onData.
  Result taken = refusedBefore ? Result::success() : handlers_.onData(chunk.bytes);
  bool resume = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Subtracted even for skipped chunks, so the count stays equal to the bytes still queued.
    waitingBodyBytes_ -= chunk.bytes.size();
    if (!taken.ok()) {
      refusal_ = taken;
    }
    // Resumes only at half of kMostWaitingBodyBytes, so reading does not stop and start again on
    // every chunk; never after a refusal.
    if (full_ && !refusal_ && waitingBodyBytes_ <= kMostWaitingBodyBytes / 2) {
      full_ = false;
      resume = true;
    }
    // At most kMostSpareBuffers are kept; any others are freed along with the chunk.
    if (spareBuffers_.size() < kMostSpareBuffers) {
      chunk.bytes.clear();
      spareBuffers_.push_back(std::move(chunk.bytes));
    }
  }
  // end_ and resume_ are called outside the lock.
  if (!taken.ok()) {
    end_(std::move(taken));
  } else if (resume) {
    resume_();
  }
}

void HttpStreamHandOver::refuse(Result refusal) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the first refusal is kept and ends the exchange.
    if (refusal_) {
      return;
    }
    refusal_ = refusal;
  }
  end_(std::move(refusal));
}

void HttpStreamHandOver::abandon() {
  // The queued events are destroyed when dropped goes out of scope, after the lock is released.
  std::deque<Event> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // From here on, post drops every event and data refuses every chunk.
    abandoned_ = true;
    dropped.swap(events_);
  }
  // Ends the exchange as cancelled; the completion is not called from here.
  end_(Result::failure(HttpErrorCode::kCancelled, "cancelled"));
}

}  // namespace doridoraz
