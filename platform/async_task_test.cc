/*
 * Exercises the task library through its public calls. A TaskCompletionSource completes the
 * AsyncTask it hands out exactly once, and continueWith or continueOnSuccessWith chain new tasks
 * whose endings follow from the one before. Continuations run inline on the completing thread
 * unless an executor is given; an executor that drops the work, or a token cancelled beforehand,
 * ends the next task cancelled. Other tests check waiting with and without a deadline, chains of
 * 200,000 links, and how cancellation observers are called.
 */
#include "platform/async_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/operation_queue.h"
#include "testing/mock_time.h"
#include "testing/test_deadline.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// Each call builds an equal Error from the same domain, code and info, so tests compare a task's
// error against a fresh call rather than a shared object.
Error sampleError() {
  Json::Value info;
  info["ErrorMessage"] = "broken";
  return Error{"test.domain", 7, info};
}

// An executor whose queue has stopped: it destroys every piece of work unrun.
class DroppingExecutor final : public Executor {
 public:
  // Assigning nullptr destroys the function and what it captured without calling it, so the task
  // the continuation would have completed ends cancelled.
  void execute(std::function<void()> work) override { work = nullptr; }
};

TEST(AsyncTaskTest, FirstCompletionWinsAndLaterOnesAreRefused) {
  TaskCompletionSource<int> source;
  AsyncTask<int> task = source.task();
  EXPECT_FALSE(task.isCompleted());
  EXPECT_TRUE(source.setResult(5));
  // Once completed, every further setter returns false and leaves the stored 5 in place, whichever
  // kind of ending it offers.
  EXPECT_FALSE(source.setResult(6));
  EXPECT_FALSE(source.setError(sampleError()));
  EXPECT_FALSE(source.setCancelled());
  EXPECT_TRUE(task.isCompleted());
  EXPECT_TRUE(task.isSucceeded());
  EXPECT_FALSE(task.isFaulted());
  EXPECT_FALSE(task.isCancelled());
  EXPECT_EQ(5, task.result());
}

TEST(AsyncTaskTest, ReportsEachKindOfEnding) {
  auto failed = AsyncTask<int>::fromError(sampleError());
  EXPECT_TRUE(failed.isFaulted());
  EXPECT_EQ(sampleError(), failed.error());
  EXPECT_FALSE(failed.isSucceeded());

  auto thrown = AsyncTask<int>::fromException(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_TRUE(thrown.isFaulted());
  // A task faulted by an exception carries no Error: error() is an empty optional, and the text
  // comes from exception() instead.
  EXPECT_FALSE(thrown.error().has_value());
  EXPECT_EQ("boom", exceptionText(thrown.exception()));

  auto cancelled = AsyncTask<int>::cancelledTask();
  EXPECT_TRUE(cancelled.isCancelled());
  EXPECT_FALSE(cancelled.isFaulted());
  EXPECT_TRUE(cancelled.isCompleted());
}

TEST(AsyncTaskTest, ContinuationRunsAfterCompletionWithTheValueItReturns) {
  TaskCompletionSource<int> source;
  std::atomic<bool> ran{false};
  AsyncTask<std::string> next = source.task().continueWith([&](const AsyncTask<int>& t) {
    ran = true;
    return std::to_string(t.result() * 2);
  });
  // Nothing has run yet because the source is still pending; setResult(21) then runs the
  // continuation, giving 21 * 2 = 42 as text.
  EXPECT_FALSE(ran.load());
  source.setResult(21);
  ASSERT_TRUE(next.isCompleted());  // inline on the completing thread
  EXPECT_EQ("42", next.result());
}

TEST(AsyncTaskTest, ContinuationOnCompletedTaskRunsAtOnce) {
  auto next = AsyncTask<int>::fromResult(1).continueWith([](const AsyncTask<int>&) {});
  ASSERT_TRUE(next.isSucceeded());
  // A continuation that returns nothing yields a task of NoResult, which succeeds once the lambda
  // returns.
  EXPECT_EQ(NoResult{}, next.result());
}

TEST(AsyncTaskTest, ContinuationReturningTaskIsFollowed) {
  TaskCompletionSource<std::string> inner;
  AsyncTask<std::string> next =
      AsyncTask<int>::fromResult(1).continueWith([&](const AsyncTask<int>&) { return inner.task(); });
  // The returned inner task is followed rather than handed on as a value: next stays pending until
  // inner ends, then takes inner's ending, here its error.
  EXPECT_FALSE(next.isCompleted());
  inner.setError(sampleError());
  ASSERT_TRUE(next.isCompleted());
  EXPECT_EQ(sampleError(), next.error());
}

TEST(AsyncTaskTest, SuccessContinuationIsSkippedAndPassesOnEveryOtherEnding) {
  std::atomic<int> calls{0};
  auto step = [&](const int&) {
    ++calls;
    return 1;
  };
  // Each non-success ending bypasses step and passes to the next task unchanged, so calls stays 0.
  auto fromError = AsyncTask<int>::fromError(sampleError()).continueOnSuccessWith(step);
  auto fromCancel = AsyncTask<int>::cancelledTask().continueOnSuccessWith(step);
  auto fromThrow =
      AsyncTask<int>::fromException(std::make_exception_ptr(std::logic_error("x"))).continueOnSuccessWith(step);
  // Only a succeeded task reaches the lambda: 3 + 1 = 4.
  auto fromValue = AsyncTask<int>::fromResult(3).continueOnSuccessWith([](int v) { return v + 1; });
  EXPECT_EQ(0, calls.load());
  EXPECT_EQ(sampleError(), fromError.error());
  EXPECT_TRUE(fromCancel.isCancelled());
  EXPECT_EQ("x", exceptionText(fromThrow.exception()));
  EXPECT_EQ(4, fromValue.result());
}

TEST(AsyncTaskTest, ThrowingContinuationEndsItsTaskWithTheExceptionAndTellsTheObserver) {
  std::string observed;
  setContinuationExceptionObserver([&](const std::string& text) { observed = text; });
  // fromResult has already completed, so the throwing continuation runs inline during
  // continueWith, while the observer is still installed.
  auto next = AsyncTask<>::fromResult(NoResult{}).continueWith([](const AsyncTask<>&) -> int {
    throw std::runtime_error("continuation failed");
  });
  // The observer is process-wide; clearing it here keeps it from outliving the captured string
  // observed.
  setContinuationExceptionObserver(nullptr);
  ASSERT_TRUE(next.isFaulted());
  EXPECT_EQ("continuation failed", exceptionText(next.exception()));
  EXPECT_EQ("continuation failed", observed);
}

TEST(AsyncTaskTest, TokenCancelledBeforeTheContinuationStartsCancelsItsTask) {
  CancellationTokenSource cancellation;
  TaskCompletionSource<int> source;
  bool ran = false;
  auto next = source.task().continueWith([&](const AsyncTask<int>&) { ran = true; }, defaultExecutor(),
                                         cancellation.token());
  // The token is cancelled before the source completes, so the continuation is skipped when it
  // would start, and next ends cancelled instead of succeeded.
  cancellation.cancel();
  source.setResult(1);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(next.isCancelled());
}

TEST(AsyncTaskTest, ContinuationDroppedByItsExecutorEndsCancelled) {
  auto next = AsyncTask<int>::fromResult(1).continueWith([](const AsyncTask<int>&) { return 2; },
                                                           std::make_shared<DroppingExecutor>());
  ASSERT_TRUE(next.isCompleted());
  EXPECT_TRUE(next.isCancelled());
}

TEST(AsyncTaskTest, ContinuationRunsOnTheGivenOperationQueue) {
  auto queue = std::make_shared<OperationQueue>("test-ops", 1);
  std::promise<std::thread::id> where;
  std::promise<std::thread::id> queueThread;
  // Records the queue's thread id so the test can compare it with the thread the continuation ran
  // on.
  queue->addOperation([&] { queueThread.set_value(std::this_thread::get_id()); });
  auto next = AsyncTask<int>::fromResult(1).continueWith(
      [&](const AsyncTask<int>&) { where.set_value(std::this_thread::get_id()); }, queue);
  // The shared deadline makes a continuation that never runs fail the test instead of blocking at
  // get() forever.
  ASSERT_TRUE(next.waitUntilFinished(kTestDeadline));
  std::thread::id queueId = queueThread.get_future().get();
  EXPECT_EQ(queueId, where.get_future().get());
  EXPECT_NE(std::this_thread::get_id(), queueId);
}

TEST(AsyncTaskTest, ContinuationOnMainQueueRunsWhenTheQueueRuns) {
  MockTimeEnvironment env;
  bool ran = false;
  auto next = AsyncTask<int>::fromResult(1).continueWith([&](const AsyncTask<int>&) { ran = true; },
                                                           mainQueueExecutor());
  // The continuation waits on the mock main queue and runs only when runUntilIdle drives that
  // queue.
  EXPECT_FALSE(ran);
  env.runUntilIdle();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(next.isSucceeded());
}

TEST(AsyncTaskTest, WaitGivesUpOnATaskThatDoesNotComplete) {
  TaskCompletionSource<int> source;
  // The source is never completed, so the 10 ms wait gives up and returns false.
  EXPECT_FALSE(source.task().waitUntilFinished(10ms));
}

TEST(AsyncTaskTest, WaitReturnsWhenAnotherThreadCompletes) {
  TaskCompletionSource<int> source;
  // The copied source still completes the same task, which the main thread reads through
  // source.task().
  std::thread completer([source]() mutable { source.setResult(9); });
  // Without a deadline this returns only after the other thread's setResult.
  source.task().waitUntilFinished();
  completer.join();
  EXPECT_EQ(9, source.task().result());
}

// A chain far longer than any stack could hold if every link ran inside the one before.
constexpr int kLongChain = 200'000;
// Only a hang should fail these: a slow, instrumented build on two processors needs tens of seconds for the chain.
constexpr auto kLongChainDeadline = 150s;

TEST(AsyncTaskTest, LongChainOfInlineContinuationsDoesNotOverflowTheStack) {
  TaskCompletionSource<int> root;
  AsyncTask<int> tail = root.task();
  for (int i = 0; i < kLongChain; ++i) {
    tail = tail.continueWith([](const AsyncTask<int>& t) { return t.result() + 1; });
  }
  // Completing the root sets off every link; each adds 1, so starting at 0 the tail holds 200,000,
  // provided the links do not run nested in one another.
  root.setResult(0);
  ASSERT_TRUE(tail.waitUntilFinished(kLongChainDeadline));
  EXPECT_EQ(kLongChain, tail.result());
}

TEST(AsyncTaskTest, LongChainOfFollowedTasksDoesNotOverflowTheStack) {
  TaskCompletionSource<int> root;
  AsyncTask<int> tail = root.task();
  for (int i = 0; i < kLongChain; ++i) {
    // Each step returns a task that must be followed, the other way a chain could nest.
    tail = tail.continueOnSuccessWith([](int v) { return AsyncTask<int>::fromResult(v + 1); });
  }
  root.setResult(0);
  ASSERT_TRUE(tail.waitUntilFinished(kLongChainDeadline));
  EXPECT_EQ(kLongChain, tail.result());
}

TEST(CancellationTokenTest, ObserversRunOnceInOrderAndLateOnesAtOnce) {
  CancellationTokenSource source;
  std::vector<int> calls;
  CancellationToken token = source.token();
  token.registerCancellationObserver([&] { calls.push_back(1); });
  CancellationTokenRegistration removed = token.registerCancellationObserver([&] { calls.push_back(2); });
  token.registerCancellationObserver([&] { calls.push_back(3); });
  // Disposing the second registration removes it before cancel, so only 1 and 3 run, in order of
  // registration.
  removed.dispose();
  EXPECT_FALSE(token.isCancellationRequested());
  source.cancel();
  // A second cancel calls no observer again.
  source.cancel();
  EXPECT_TRUE(token.isCancellationRequested());
  EXPECT_TRUE(source.isCancellationRequested());
  // Registered after cancellation, this observer runs at once, appending 4 during this call.
  token.registerCancellationObserver([&] { calls.push_back(4); });
  EXPECT_EQ((std::vector<int>{1, 3, 4}), calls);
}

TEST(CancellationTokenTest, TokenOfNoSourceIsNeverCancelled) {
  // A default-constructed token has no source, so nothing can cancel it and a registered observer
  // is never called.
  CancellationToken none;
  bool called = false;
  none.registerCancellationObserver([&] { called = true; });
  EXPECT_FALSE(none.isCancellationRequested());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace doridoraz
