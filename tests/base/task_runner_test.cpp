// Task runner: semaphore and condition variable rules, worker thread stop, pool growth and shrink, timer order,
// stop request and shutdown.
#include "base/Log.h"
#include "base/TaskRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls condition until it holds or a generous limit passes; returns whether it held.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 30s) {
    // Uses the steady clock so changes to the wall clock don't shorten or stretch the limit; polls
    // every millisecond.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A door that blocked tasks wait at until the test opens it; counts the tasks that reached it.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    // Raised before the task blocks, so the test can tell that a task has reached the door and is
    // holding its worker.
    std::atomic<int> arrived{0};
    std::atomic<int> passed{0};

    void pass() {
        ++arrived;
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers spurious wake-ups and a door that opened before the task arrived.
        opened.wait(guard, [this] { return open; });
        ++passed;
    }
    // Sets open under the lock and wakes every waiter; tasks arriving later pass straight through.
    void openDoor() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        opened.notify_all();
    }
};

// Adapter in the void(void *) form that ThreadPool_submit and Timer_schedule take.
void passGate(void *data) {
    static_cast<Gate *>(data)->pass();
}

void countCall(void *data) {
    ++*static_cast<std::atomic<int> *>(data);
}

struct WorkerCounts {
    uint32_t busy;
    uint32_t idle;
    uint32_t queued;
};

// Reads the three counts under the pool's lock so they form one snapshot rather than three
// separate readings.
WorkerCounts countsOf(ThreadPool *pool) {
    std::lock_guard<std::mutex> guard(pool->lock);
    return {pool->busyWorkers.count, pool->idleWorkers.count, pool->tasks.count};
}

TEST(CountingSemaphore, ReleasesUpToTheMaximumAndHandsThemOut) {
    CountingSemaphore *semaphore = CountingSemaphore_create();
    ASSERT_NE(semaphore, nullptr);
    // A new semaphore holds nothing: an immediate try and a 20 ms wait both return 0.
    EXPECT_EQ(CountingSemaphore_acquire(semaphore, 0), 0);
    EXPECT_EQ(CountingSemaphore_acquire(semaphore, 20), 0);

    for (int i = 0; i < 32768; ++i) {
        ASSERT_EQ(CountingSemaphore_release(semaphore), 1);
    }
    // The 32769th release is refused and the count stays at 32768; one acquire then returns at
    // once and leaves 32767.
    EXPECT_EQ(CountingSemaphore_release(semaphore), 0);
    EXPECT_EQ(semaphore->count.load(), 32768);
    EXPECT_EQ(CountingSemaphore_acquire(semaphore, TASK_WAIT_FOREVER), 1);
    EXPECT_EQ(semaphore->count.load(), 32767);

    CountingSemaphore *fresh = CountingSemaphore_create();
    ASSERT_NE(fresh, nullptr);
    std::thread releaser([fresh] {
        std::this_thread::sleep_for(20ms);
        CountingSemaphore_release(fresh);
    });
    // Blocks until the other thread releases 20 ms later; the count ends at 0, so that release was
    // handed out, not kept.
    EXPECT_EQ(CountingSemaphore_acquire(fresh, TASK_WAIT_FOREVER), 1);
    releaser.join();
    EXPECT_EQ(fresh->count.load(), 0);
    CountingSemaphore_free(fresh);
    CountingSemaphore_free(semaphore);
}

TEST(CondVar, SignalAndBroadcastWakeWaitersThatAcknowledge) {
    CondVar *condition = CondVar_create();
    ASSERT_NE(condition, nullptr);
    // With no waiter, signal and broadcast report 0, and a wait with no outer lock times out after
    // 20 ms with 0.
    EXPECT_EQ(CondVar_signal(condition), 0);
    EXPECT_EQ(CondVar_broadcast(condition), 0);
    EXPECT_EQ(CondVar_wait(condition, nullptr, 20), 0);

    std::mutex outer;
    std::atomic<int> wokenBySignal{0};
    constexpr int kWaiters = 3;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            // All three reach waiters == 3 while each held outer on entry, so CondVar_wait lets go
            // of outer while it waits and returns 1 when woken.
            std::lock_guard<std::mutex> guard(outer);
            wokenBySignal += CondVar_wait(condition, &outer, TASK_WAIT_FOREVER);
        });
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(condition->lock);
        return condition->waiters == kWaiters;
    }));
    {
        // Signalling while holding the outer lock is allowed: the waiter acknowledges before it takes it back.
        std::lock_guard<std::mutex> guard(outer);
        EXPECT_EQ(CondVar_signal(condition), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return wokenBySignal.load() == 1; }));
    // Two waiters remain yet broadcast returns 1, so its result says that something was woken, not
    // how many.
    EXPECT_EQ(CondVar_broadcast(condition), 1);
    for (std::thread &waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(wokenBySignal.load(), kWaiters);
    // Every waiter has left and acknowledged, so both counters are back at 0 and a further signal
    // finds nobody.
    EXPECT_EQ(condition->waiters, 0);
    EXPECT_EQ(condition->pending, 0);
    EXPECT_EQ(CondVar_signal(condition), 0);
    CondVar_free(condition);
}

TEST(CondVar, TimedOutWaiterLeavesAWakeUpTakenByAnotherWaiter) {
    // One signal is in flight (pending 1) and another waiter has already taken its wake-up but not yet
    // acknowledged it. A waiter that times out now must return instead of waiting for that wake-up.
    CondVar *condition = CondVar_create();
    ASSERT_NE(condition, nullptr);
    // Set by hand: one waiter registered and one signal pending that another waiter has taken but
    // not yet acknowledged.
    condition->waiters = 1;
    condition->pending = 1;
    // Shared with the detached thread, so the result stays valid even if the test gives up before
    // the wait returns.
    auto finished = std::make_shared<std::atomic<int>>(-1);
    std::thread([condition, finished] { *finished = CondVar_wait(condition, nullptr, 10); }).detach();
    ASSERT_TRUE(waitUntil([&] { return finished->load() != -1; }, 10s)) << "timed-out waiter blocked";
    EXPECT_EQ(finished->load(), 0);
    // The timed-out wait returns 0 and leaves pending and waiters as it found them.
    EXPECT_EQ(condition->pending, 1);
    EXPECT_EQ(condition->waiters, 1);
    CondVar_free(condition);
}

struct SlowJob {
    Gate gate;
    // Stays -1 until the thread records what its acquire of the wake semaphore returned.
    std::atomic<int> wakeTaken{-1};
    std::atomic<bool> done{false};
};

void runSlowJob(WorkerThread *record, void *argument) {
    SlowJob *job = static_cast<SlowJob *>(argument);
    job->gate.pass();
    // The owner has given the record up by now; the thread still uses its own share of it.
    job->wakeTaken = CountingSemaphore_acquire(record->wake, 0);
    job->done = true;
}

// Waits for the wake that WorkerThread_stop gives, then at the gate.
void runWokenJob(WorkerThread *record, void *argument) {
    SlowJob *job = static_cast<SlowJob *>(argument);
    // Blocks until WorkerThread_stop releases the wake.
    job->wakeTaken = CountingSemaphore_acquire(record->wake, TASK_WAIT_FOREVER);
    job->gate.pass();
    job->done = true;
}

TEST(WorkerThread, StopWaitsForTheThreadAndDetachesOneStillRunningAfter5000Ms) {
    // A thread that is still working when stop wakes it: stop returns once it ended, not before.
    SlowJob woken;
    WorkerThread *record = WorkerThread_start(runWokenJob, &woken);
    ASSERT_NE(record, nullptr);
    std::atomic<int> doneWhenStopReturned{-1};
    std::thread stopper([&] {
        WorkerThread_stop(record, 1);
        doneWhenStopReturned = woken.done ? 1 : 0;
    });
    // The job got its wake and now blocks at the gate, so stop is still waiting for the thread;
    // opening the door lets the thread end and stop return.
    ASSERT_TRUE(waitUntil([&] { return woken.gate.arrived.load() == 1; }));
    woken.gate.openDoor();
    stopper.join();
    EXPECT_EQ(doneWhenStopReturned.load(), 1) << "stop returned while the thread was still running";
    EXPECT_EQ(woken.wakeTaken.load(), 1);

    SlowJob slow;
    record = WorkerThread_start(runSlowJob, &slow);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(waitUntil([&] { return slow.gate.arrived.load() == 1; }));
    // The thread is already blocked at the gate; stop waits up to 5000 ms, then returns with the
    // thread still running.
    WorkerThread_stop(record, 1);
    EXPECT_FALSE(slow.done.load());
    slow.gate.openDoor();
    ASSERT_TRUE(waitUntil([&] { return slow.done.load(); }));
    // After the door opens, the thread still takes the wake stop released, through a record stop
    // has already given up.
    EXPECT_EQ(slow.wakeTaken.load(), 1);
}

TEST(ThreadPool, GrowsOneWorkerPerTaskWhileNoneIsIdleAndShrinksTo11) {
    ThreadPool *pool = ThreadPool_create();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->idleLimit, 10);
    EXPECT_EQ(pool->workerLimit, 500);
    EXPECT_EQ(pool->workerPriority, 0);
    EXPECT_EQ(pool->queueLimit, 5000);
    // The pool starts with its idle limit of 10 idle workers.
    ASSERT_TRUE(waitUntil([&] { return countsOf(pool).idle == 10; }));
    EXPECT_EQ(countsOf(pool).busy, 0u);

    Gate gate;
    for (int i = 1; i <= 15; ++i) {
        ASSERT_EQ(ThreadPool_submit(pool, passGate, &gate), 0);
        // Each task is held at the gate before the next is submitted: the first 10 take the idle
        // workers and each of the other 5 starts one new worker.
        ASSERT_TRUE(waitUntil([&] { return gate.arrived.load() == i; }));
    }
    WorkerCounts counts = countsOf(pool);
    EXPECT_EQ(counts.busy, 15u);
    EXPECT_EQ(counts.idle, 0u);

    gate.openDoor();
    ASSERT_TRUE(waitUntil([&] {
        const WorkerCounts now = countsOf(pool);
        // Of the 15 workers, 4 end once their tasks pass and 11 stay idle.
        return now.busy == 0 && now.idle == 11;
    }));
    EXPECT_EQ(gate.passed.load(), 15);

    std::atomic<int> calls{0};
    ASSERT_EQ(ThreadPool_submit(pool, countCall, &calls), 0);
    // A later task still runs on one of the remaining workers.
    ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
    ThreadPool_destroy(pool);
}

TEST(ThreadPool, RefusesTasksBeyondTheQueueLimitAndFinishesQueuedOnesOnDestroy) {
    ThreadPool *pool = ThreadPool_create();
    ASSERT_NE(pool, nullptr);
    ASSERT_TRUE(waitUntil([&] { return countsOf(pool).idle == 10; }));
    {
        // Small limits keep the fixture small; the rules are the same as with 500 and 5000.
        std::lock_guard<std::mutex> guard(pool->lock);
        // Set under the same lock countsOf takes.
        pool->workerLimit = 12;
        pool->queueLimit = 3;
    }
    Gate gate;
    for (int i = 1; i <= 12; ++i) {
        ASSERT_EQ(ThreadPool_submit(pool, passGate, &gate), 0);
        // 10 idle workers plus 2 new ones make 12 busy, reaching workerLimit.
        ASSERT_TRUE(waitUntil([&] { return gate.arrived.load() == i; }));
    }
    std::atomic<int> calls{0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ThreadPool_submit(pool, countCall, &calls), 0);
    }
    WorkerCounts counts = countsOf(pool);
    EXPECT_EQ(counts.busy, 12u);
    // The queue takes queueLimit + 1 = 4 tasks; the fifth submit returns -1 and the queue stays at
    // 4.
    EXPECT_EQ(counts.queued, 4u);
    EXPECT_EQ(ThreadPool_submit(pool, countCall, &calls), -1);
    EXPECT_EQ(countsOf(pool).queued, 4u);

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        ThreadPool_destroy(pool);
        destroyed = true;
    });
    // While all 12 workers are held at the gate, destroy must not return within 50 ms.
    EXPECT_FALSE(waitUntil([&] { return destroyed.load(); }, 50ms)) << "destroy must wait for busy workers";
    gate.openDoor();
    destroyer.join();
    EXPECT_EQ(gate.passed.load(), 12);
    // Before destroy returned, all 12 held tasks passed and the 4 queued tasks ran.
    EXPECT_EQ(calls.load(), 4);
}

TEST(TimerList, InsertKeepsDueOrderAndSchedulingOrderForEqualTicks) {
    struct Case {
        const char *name;
        std::vector<uint32_t> dueTicks;  // in scheduling order
        std::vector<int> expected;       // indexes into dueTicks, in list order
    };
    const std::vector<Case> cases = {
        {"equal ticks stay in scheduling order", {100, 100, 100}, {0, 1, 2}},
        {"a shorter later delay goes first", {2000, 50}, {1, 0}},
        {"a later due entry goes last", {50, 2000}, {0, 1}},
        {"equal tick goes behind its equals, before later ones", {10, 30, 20, 20}, {0, 2, 3, 1}},
        {"due ticks across the counter's wrap", {0xFFFFFFF0u, 0x10u, 0xFFFFFFF8u}, {0, 2, 1}},
    };
    for (const Case &c : cases) {
        LinkedList list;
        LinkedList_init(&list);
        // Sized up front so the entries do not move while they are linked into the list.
        std::vector<TimerEntry> entries(c.dueTicks.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].dueTick = c.dueTicks[i];
            TimerList_insert(&list, &entries[i]);
        }
        std::vector<int> order;
        for (ListLinks *at = list.head.next; at != &list.head; at = at->next) {
            // Turns each link back into its entry and index; this relies on the links lying at the
            // start of TimerEntry.
            order.push_back(int(reinterpret_cast<TimerEntry *>(at) - entries.data()));
        }
        EXPECT_EQ(order, c.expected) << c.name;
        EXPECT_EQ(list.count, entries.size()) << c.name;
    }
}

struct CallLog {
    std::mutex lock;
    std::vector<std::string> calls;
};

struct NamedCall {
    CallLog *log;
    const char *name;
};

// Adapter in the void(void *) form Timer_schedule takes; appends the call's name under the log's
// lock.
void recordCall(void *data) {
    NamedCall *call = static_cast<NamedCall *>(data);
    std::lock_guard<std::mutex> guard(call->log->lock);
    call->log->calls.push_back(call->name);
}

size_t callCount(CallLog &log) {
    std::lock_guard<std::mutex> guard(log.lock);
    return log.calls.size();
}

// The timer queue's time, moved by the tests.
std::atomic<uint32_t> g_fakeTick{0};

// Tick source handed to Timer_setTickSource in place of the real clock.
uint32_t fakeTick() {
    return g_fakeTick;
}

// Sets the queue's time and lets the timer thread look at it.
void moveTimeTo(uint32_t tick) {
    // Stored before the source is set again, so the timer thread reads the new tick.
    g_fakeTick = tick;
    Timer_setTickSource(fakeTick);
}

TEST(Timer, ShorterDelayScheduledLaterRunsFirst) {
    CallLog log;
    NamedCall slow{&log, "2000"};
    NamedCall fast{&log, "50"};
    // The due ticks 0xFFFFFFF0 + 2000 and + 50 both wrap past zero, to 0x7C0 and 0x22.
    moveTimeTo(0xFFFFFFF0u);  // both due ticks lie past the counter's wrap
    ASSERT_NE(Timer_schedule(recordCall, 2000, &slow), nullptr);
    ASSERT_NE(Timer_schedule(recordCall, 50, &fast), nullptr);
    // Only the 50-tick entry is due now, so it must run alone before time moves on.
    moveTimeTo(0xFFFFFFF0u + 50);
    ASSERT_TRUE(waitUntil([&] { return callCount(log) == 1; }));
    moveTimeTo(0xFFFFFFF0u + 2000);
    ASSERT_TRUE(waitUntil([&] { return callCount(log) == 2; }));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"50", "2000"}));
    Timer_shutdown();
    // Returns the queue to its default tick source for the tests that follow.
    Timer_setTickSource(nullptr);
}

TEST(Timer, InitStartsOnceAndANullStopRequestChangesNothing) {
    // A null callback is refused, and the next line checks that the queue did not start.
    EXPECT_EQ(Timer_schedule(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(Timer_init(), 1) << "the refused schedule must not have started the queue";
    EXPECT_EQ(Timer_init(), 0);
    Timer_shutdown();
    // A second shutdown in a row is harmless, and init starts the queue again afterwards.
    Timer_shutdown();
    EXPECT_EQ(Timer_init(), 1);
    Timer_shutdown();
}

TEST(Timer, StopRequestEndsTheTimerThreadAndLaterEntriesStayUnserved) {
    std::atomic<int> stopCalls{0};
    std::atomic<int> laterCalls{0};
    moveTimeTo(5000);
    // Per the test's name and checks, a zero delay makes this a stop request: its callback is
    // never called, and the timer thread ends.
    ASSERT_NE(Timer_schedule(countCall, 0, &stopCalls), nullptr);
    ASSERT_NE(Timer_schedule(countCall, 10, &laterCalls), nullptr);
    // The later entry is due now: a timer thread still running would hand it on at once.
    moveTimeTo(5010);
    // The entry due at 5010 would run at once on a live timer thread; it must not within 300 ms.
    EXPECT_FALSE(waitUntil([&] { return laterCalls.load() != 0; }, 300ms)) << "the stopped timer thread ran it";
    // Shutdown still returns after the timer thread has ended on its own.
    Timer_shutdown();
    Timer_setTickSource(nullptr);
    EXPECT_EQ(laterCalls.load(), 0);
    EXPECT_EQ(stopCalls.load(), 0);
}

TEST(Timer, ShutdownDropsAnEntryDueInAnHourWithoutWaitingForIt) {
    std::atomic<int> calls{0};
    ASSERT_NE(Timer_schedule(countCall, 3600000, &calls), nullptr);
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        Timer_shutdown();
        returned = true;
    });
    const bool ended = waitUntil([&] { return returned.load(); }, 60s);
    // Detaching avoids destroying a joinable std::thread, which would end the program, when
    // shutdown hangs.
    if (!ended) {
        stopper.detach();
        FAIL() << "Timer_shutdown waited for the hour-away entry";
    }
    stopper.join();
    EXPECT_EQ(calls.load(), 0);

    // The queue starts again after a shutdown.
    ASSERT_NE(Timer_schedule(countCall, 10, &calls), nullptr);
    ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
    Timer_shutdown();
}

std::atomic<int> g_droppedRecords{0};

// Counts only records whose message contains "dropped".
void countDropRecords(uint32_t, const char *, int32_t, const char *, uint32_t, int32_t, const char *message) {
    if (std::strstr(message, "dropped") != nullptr) {
        ++g_droppedRecords;
    }
}

TEST(Timer, EntriesRefusedByAFullPoolAreDroppedAndTheRestStillRun) {
    g_droppedRecords = 0;
    // Outside the LogTest fixture, so the console sink is put back by hand at the end.
    Log_setSink(countDropRecords, 0);
    Gate gate;
    // 500 callbacks occupy every worker the pool may start...
    for (int i = 1; i <= 500; ++i) {
        // The timer hands callbacks to a pool with the default limits of 500 workers and 5000
        // queued tasks, 5001 of which fit in the queue.
        ASSERT_NE(Timer_schedule(passGate, 1, &gate), nullptr);
        ASSERT_TRUE(waitUntil([&] { return gate.arrived.load() == i; })) << i;
    }
    // ...so of the next ones, after the few that workers left idle by the pool's start-up take, 5001 wait in the
    // pool's queue and the rest are refused.
    constexpr int kMore = 5101;
    for (int i = 0; i < kMore; ++i) {
        ASSERT_NE(Timer_schedule(passGate, 1, &gate), nullptr);
    }
    // 500 + 5101 - 5001 = 600 entries that neither wait in the queue nor stay blocked: each either
    // reached the gate or was logged as dropped.
    constexpr int kAcceptedOrDropped = 500 + kMore - 5001;
    ASSERT_TRUE(waitUntil([&] { return gate.arrived.load() + g_droppedRecords.load() == kAcceptedOrDropped; }));
    const int dropped = g_droppedRecords.load();
    EXPECT_GE(dropped, 1);

    gate.openDoor();
    // Every accepted entry passes once the door opens: 5601 minus the dropped ones.
    ASSERT_TRUE(waitUntil([&] { return gate.passed.load() == 500 + kMore - dropped; }));
    Timer_shutdown();
    EXPECT_EQ(gate.passed.load(), 500 + kMore - dropped);
    // No further entries were dropped after the door opened.
    EXPECT_EQ(g_droppedRecords.load(), dropped);
    Log_setSink(Log_consoleSink, 0);
}

}  // namespace
