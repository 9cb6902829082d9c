/*
 * Drives a hand-over the way its driver would and checks what reaches the handlers, the driver's
 * callbacks and the completion. HeldExecutor keeps posted work until the test calls runAll, so a
 * test can post several events, count the tasks waiting and only then let them run;
 * DroppingExecutor destroys every task unrun. The fixture builds each hand-over with handlers that
 * write every event they receive into events_ as a short line of text, and that refuse the event
 * whose number equals refuseEvent_. resumes_, ends_ and completionDropped_ record what the resume
 * and end callbacks received and whether the completion still exists.
 */
#include "platform/http_stream_hand_over.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace doridoraz {
namespace {

// Holds posted work until the test runs it on its own thread.
class HeldExecutor final : public Executor {
 public:
  // Nothing runs here: the work waits in held_ until runAll, which is what lets a test look at
  // held() and events_ before anything is handed over.
  void execute(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mu_);
    held_.push_back(std::move(work));
  }
  size_t held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.size();
  }
  // Runs the held work, and whatever it posts, until none is left.
  void runAll() {
    // The lock is held only to take one item off the front, and the work runs outside it, because
    // the work may post more through execute, which locks the same std::mutex; work posted during
    // the run is run in the same call.
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (held_.empty()) {
          return;
        }
        work = std::move(held_.front());
        held_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::deque<std::function<void()>> held_;
};

// Cannot run anything: destroys work unrun, as a stopped queue does.
class DroppingExecutor final : public Executor {
 public:
  // The work is destroyed as the parameter goes out of scope on return, never run.
  void execute(std::function<void()>) override {}
};

// A hand-over on a held executor that records what its handlers, driver callbacks and completion receive.
class HttpStreamHandOverTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpStreamHandOver> makeHandOver(ExecutorPtr executor) {
    HttpStreamHandlers handlers;
    handlers.callbackExecutor = std::move(executor);
    handlers.onResponse = [this](const HttpResponse& head) {
      events_.push_back("head " + std::to_string(head.statusCode));
      // The size after the push gives each event its number, counting from 1 in the order the
      // handlers see them; heads, chunks and reports of bytes sent all count. With refuseEvent_ 3,
      // a head followed by two chunks has the second chunk refused.
      return refuseEvent_ == events_.size() ? Result::failure(-42, "refused") : Result::success();
    };
    handlers.onData = [this](std::string_view chunk) {
      events_.push_back("data " + std::to_string(chunk.size()));
      received_.append(chunk);
      return refuseEvent_ == events_.size() ? Result::failure(-42, "refused") : Result::success();
    };
    handlers.onBodySent = [this](int64_t step, int64_t total, int64_t expected) {
      events_.push_back("sent " + std::to_string(step) + " " + std::to_string(total) + " " + std::to_string(expected));
    };
    // Only the completion lambda holds this bool, so completionDropped_ expires once the
    // completion and every copy of it have been destroyed, which tells a destroyed completion
    // apart from one that has not yet run.
    auto completed = std::make_shared<bool>(false);
    completionDropped_ = completed;
    return HttpStreamHandOver::create(
        std::move(handlers),
        [this, completed](Expected<HttpResponse> outcome) {
          *completed = true;
          events_.push_back(outcome.ok() ? "end " + std::to_string(outcome->statusCode)
                                         : "end " + std::to_string(outcome.result().code()));
        },
        [this] { ++resumes_; }, [this](Result outcome) { ends_.push_back(outcome.code()); });
  }

  std::shared_ptr<HeldExecutor> executor_ = std::make_shared<HeldExecutor>();
  std::vector<std::string> events_;
  std::string received_;
  size_t refuseEvent_ = 0;  // the number of the event (a head or a chunk) that the handlers refuse; 0: none
  int resumes_ = 0;
  std::vector<int> ends_;
  std::weak_ptr<bool> completionDropped_;  // expires once the completion is gone
};

// Posts a whole exchange before running anything, then checks that a single task delivers every
// event in order.
TEST_F(HttpStreamHandOverTest, HandsEventsOverInOrderThroughOneTaskAtATime) {
  auto handOver = makeHandOver(executor_);
  handOver->response(HttpResponse{200, {}, ""});
  for (size_t size : {1, 2, 3}) {
    ASSERT_EQ(HttpStreamHandOver::Taken::kTaken, handOver->data(std::string(size, 'x')));
  }
  handOver->complete(HttpResponse{200, {}, ""});
  // Five events were posted, yet only one task waits.
  EXPECT_EQ(1u, executor_->held()) << "one task runs an exchange's events, so that they never overlap";
  // Until the executor runs, no handler has been called.
  EXPECT_TRUE(events_.empty());
  executor_->runAll();
  EXPECT_EQ((std::vector<std::string>{"head 200", "data 1", "data 2", "data 3", "end 200"}), events_);
  EXPECT_EQ("xxxxxx", received_);
  EXPECT_TRUE(ends_.empty());
}

TEST_F(HttpStreamHandOverTest, StopsTakingChunksAtItsBoundAndResumesOnceHalfIsHandedOver) {
  auto handOver = makeHandOver(executor_);
  // A chunk of 256 KiB: the bound of 2 << 20 bytes takes exactly eight of them, and the ninth
  // offer returns kFull.
  const std::string chunk(256 << 10, 'c');
  size_t taken = 0;
  while (handOver->data(chunk) == HttpStreamHandOver::Taken::kTaken) {
    taken += chunk.size();
    // The loop never gets more accepted than the bound allows.
    ASSERT_LE(taken, HttpStreamHandOver::kMostWaitingBodyBytes);
  }
  EXPECT_EQ(HttpStreamHandOver::kMostWaitingBodyBytes, taken);
  EXPECT_EQ(HttpStreamHandOver::Taken::kFull, handOver->data(chunk)) << "still full until the consumer takes some";
  EXPECT_EQ(0, resumes_);

  executor_->runAll();
  EXPECT_EQ(taken, received_.size());
  // After runAll every waiting byte has reached onData, and resume has been called a single time
  // for the one pause.
  EXPECT_EQ(1, resumes_) << "the driver is resumed once, not for every chunk";
  // The chunk that was refused for want of room is taken once it is offered again after the
  // resume.
  EXPECT_EQ(HttpStreamHandOver::Taken::kTaken, handOver->data(chunk));
  executor_->runAll();
  // One chunk of 256 KiB stays below the bound, so nothing was paused and resume is not called
  // again.
  EXPECT_EQ(1, resumes_) << "no resume without a pause before it";
}

TEST_F(HttpStreamHandOverTest, FoldsReportsOfBytesSentThatWaitTogether) {
  auto handOver = makeHandOver(executor_);
  handOver->bodySent(10, 10, 100);
  handOver->bodySent(20, 30, 100);
  handOver->response(HttpResponse{200, {}, ""});
  // The first two reports wait together and become one report: the steps are summed (10 + 20 = 30)
  // and the totals come from the later report (30 of 100). The head keeps its place, so the next
  // two reports fold separately into 70 with the totals 100 of 100.
  handOver->bodySent(30, 60, 100);
  handOver->bodySent(40, 100, 100);
  executor_->runAll();
  // The queue is empty when this report comes, so it is delivered as it was given.
  handOver->bodySent(0, 100, 100);
  executor_->runAll();
  EXPECT_EQ((std::vector<std::string>{"sent 30 30 100", "head 200", "sent 70 100 100", "sent 0 100 100"}), events_);
}

// A refused head or chunk: the driver is told to end the exchange with the refusal, no chunk is handed over after
// it, and the completion gets the refusal although the exchange ended before the driver heard of it.
TEST_F(HttpStreamHandOverTest, RefusedHeadOrChunkEndsTheExchangeAndReachesTheCompletion) {
  struct Case {
    const char* what;
    size_t refusedEvent;
    std::vector<std::string> events;
  };
  // Event 1 is the head, so no chunk is delivered at all. Event 3 is the second chunk (head 1,
  // chunk 2, chunk 3): two chunks of 3 bytes reach the handler and the third is never delivered.
  const Case cases[] = {
      {"the head", 1, {"head 200", "end -42"}},
      {"the second chunk", 3, {"head 200", "data 3", "data 3", "end -42"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's records are shared by the cases, so each case clears them first; runAll has
    // already emptied executor_.
    events_.clear();
    ends_.clear();
    refuseEvent_ = c.refusedEvent;
    auto handOver = makeHandOver(executor_);
    handOver->response(HttpResponse{200, {}, ""});
    for (int i = 0; i < 3; ++i) {
      // All three chunks are taken, because no handler has run yet and so nothing has been
      // refused.
      ASSERT_EQ(HttpStreamHandOver::Taken::kTaken, handOver->data("abc"));
    }
    executor_->runAll();
    // end is called once, with the refusal's code.
    EXPECT_EQ(std::vector<int>{-42}, ends_);
    EXPECT_EQ(HttpStreamHandOver::Taken::kRefused, handOver->data("abc"));
    // The driver reports success, yet the completion receives the refusal, as the expected events
    // show with "end -42".
    handOver->complete(HttpResponse{200, {}, ""});
    executor_->runAll();
    EXPECT_EQ(c.events, events_);
  }
}

TEST_F(HttpStreamHandOverTest, DroppedTaskEndsTheExchangeAndDropsTheCompletion) {
  // The task posted for the head is dropped inside response itself, so end has already received
  // kCancelled when the call returns.
  auto handOver = makeHandOver(std::make_shared<DroppingExecutor>());
  handOver->response(HttpResponse{200, {}, ""});
  EXPECT_EQ(std::vector<int>{HttpErrorCode::kCancelled}, ends_);
  EXPECT_EQ(HttpStreamHandOver::Taken::kRefused, handOver->data("abc"));
  handOver->complete(HttpResponse{200, {}, ""});
  // Once the test lets go of its reference as well, the completion is gone without having run and
  // no handler was ever called.
  handOver.reset();
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(completionDropped_.expired()) << "the completion is destroyed, so whoever waits on it learns of it";
}

}  // namespace
}  // namespace doridoraz
