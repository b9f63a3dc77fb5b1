// Task runner: counting semaphores, worker threads, condition variables made of a lock and two semaphores,
// a thread pool, and the process-wide timer queue whose one timer thread hands due one-shot tasks to the pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// Timeout value of the waits below that means "no timeout".
inline constexpr uint32_t TASK_WAIT_FOREVER = 0xFFFFFFFFu;

// Links of an intrusive doubly linked list; a record that sits in a list holds them as its first field.
struct ListLinks {
    ListLinks *prev;
    ListLinks *next;
};

// A circular list around a sentinel, with its entry count.
struct LinkedList {
    ListLinks head;
    uint32_t count;
};

// Makes list empty.
void LinkedList_init(LinkedList *list);

// A semaphore (initial count 0, maximum 32768) with a count of the releases not yet taken.
struct CountingSemaphore {
    std::mutex lock;
    std::condition_variable available;
    int32_t value;
    std::atomic<int32_t> count;
};

// New semaphore with count 0, or null when memory runs out. Free with CountingSemaphore_free.
CountingSemaphore *CountingSemaphore_create();

// Frees semaphore (null is ignored); nobody may wait on it any more.
void CountingSemaphore_free(CountingSemaphore *semaphore);

// Releases the semaphore once. Returns 1, or 0 when it already holds 32768 releases (nothing changes).
int32_t CountingSemaphore_release(CountingSemaphore *semaphore);

// Takes one release, waiting at most timeoutMs (TASK_WAIT_FOREVER: no limit; 0: only looks).
// Returns 1 when a release was taken, 0 on timeout.
int32_t CountingSemaphore_acquire(CountingSemaphore *semaphore, uint32_t timeoutMs);

struct WorkerThread;

// Body of a worker thread: called once with the thread's own record and the argument given to WorkerThread_start.
using WorkerThreadEntry = void (*)(WorkerThread *record, void *argument);

// One thread that runs its entry function once and ends. The record is shared between its owner and the thread:
// WorkerThread_stop gives up the owner's share, so a thread that is still running keeps its record (and wake
// semaphore) alive until it ends.
struct WorkerThread {
    std::thread thread;
    CountingSemaphore *wake;  // released once by WorkerThread_stop
    WorkerThreadEntry entry;
    void *argument;
    std::shared_ptr<WorkerThread> ownerShare;
    std::mutex stateLock;
    std::condition_variable endedSignal;
    bool ended;

    ~WorkerThread();  // closes the wake semaphore once neither the owner nor the thread holds the record
};

// Starts a thread that calls entry(record, argument) at once. Returns the record (free it with WorkerThread_stop),
// or null when memory, the semaphore or the thread is not available.
WorkerThread *WorkerThread_start(WorkerThreadEntry entry, void *argument);

// Releases the wake semaphore once; with wait set (and called from another thread) waits at most 5000 ms for the
// thread to end. A thread still running then is detached: it keeps running on its own share of the record and must
// not rely on anything of its owner's that the owner frees. The record is freed for the caller; null is ignored.
void WorkerThread_stop(WorkerThread *record, int32_t wait);

// Condition variable built from a lock, two counters and two semaphores; the waiter acknowledges each wake-up.
struct CondVar {
    std::mutex lock;
    int32_t waiters;
    int32_t pending;
    CountingSemaphore *waitSemaphore;
    CountingSemaphore *doneSemaphore;
};

// New condition variable without waiters, or null when memory or a semaphore is not available.
CondVar *CondVar_create();

// Frees condition (null is ignored); nobody may wait on it any more.
void CondVar_free(CondVar *condition);

// Wakes one waiter and returns 1 after it acknowledged; returns 0 when none was waiting. May be called while holding
// the waiters' outer lock.
int32_t CondVar_signal(CondVar *condition);

// Wakes every waiter and returns 1 after all acknowledged; returns 0 when none was waiting.
int32_t CondVar_broadcast(CondVar *condition);

// Waits for a signal at most timeoutMs (TASK_WAIT_FOREVER: no limit). outerLock (may be null) must be held by the
// caller; it is left while waiting and held again on return. Returns 1 when woken by a signal, 0 on timeout.
int32_t CondVar_wait(CondVar *condition, std::mutex *outerLock, uint32_t timeoutMs);

// Task function of the pool; takes the task's data.
using PoolTaskFunction = void (*)(void *data);

// One queued task: function, then second function, each with data when present; data is freed with free() when
// ownsData is set.
struct PoolTask {
    ListLinks links;
    PoolTaskFunction function;
    void *data;
    int32_t ownsData;
    PoolTaskFunction secondFunction;
};

// A pool of worker threads over one task queue. The lock guards the three lists and stopping.
struct ThreadPool {
    int32_t idleLimit;       // a worker without work ends when more than this many other workers exist (10)
    int32_t workerLimit;     // no new worker is started while this many are busy (500)
    int32_t workerPriority;  // 0: normal
    int32_t queueLimit;      // a task is refused when more than this many wait (5000)
    LinkedList busyWorkers;  // workers that run or look for a task
    LinkedList idleWorkers;  // workers that wait for a task
    LinkedList tasks;        // PoolTask in submission order
    std::mutex lock;
    CondVar *wakeUp;
    int32_t stopping;
    CountingSemaphore *allExited;
};

// New pool with 10 started workers, or null (nothing left behind) when memory, a semaphore or a thread fails.
ThreadPool *ThreadPool_create();

// Queues function(data) behind the waiting tasks and starts one more worker when none is idle and fewer than 500
// are busy. Returns 0 = queued, -1 = queue full (more than 5000 waiting), -2 = no memory.
[[nodiscard]] int32_t ThreadPool_submit(ThreadPool *pool, PoolTaskFunction function, void *data);

// Stops the pool: wakes every worker, waits until all have ended (busy ones after the tasks already queued), drops
// whatever is still queued without running it and frees the pool. Null is ignored.
void ThreadPool_destroy(ThreadPool *pool);

// Callback of a timer entry; takes the entry's data.
using TimerCallback = void (*)(void *data);

// One scheduled one-shot task. A delay of 0 is the stop request of the timer thread.
struct TimerEntry {
    ListLinks links;
    int32_t oneShot;
    uint32_t delayMs;
    uint32_t dueTick;  // milliseconds of the 32-bit tick counter
    TimerCallback callback;
    void *data;
    int32_t ownsData;  // data is freed with free() together with the entry
};

// Inserts entry into a list ordered by due tick: before the first entry due after it, so entries due at the same
// tick keep their scheduling order. Due ticks are compared across the counter's wrap (within 24.8 days).
void TimerList_insert(LinkedList *list, TimerEntry *entry);

// Millisecond tick counter (32-bit, wraps) that due times are taken from.
using TimerTickSource = uint32_t (*)();

// Replaces the timer queue's tick counter (null: the steady clock again) and wakes the timer thread, which then
// looks at the new time at once. For tests that move the time themselves.
void Timer_setTickSource(TimerTickSource source);

// Starts the process's timer queue: its timer thread and a pool of 10 workers. Returns 1 when it started the queue,
// 0 when it was already running or could not be started.
int32_t Timer_init();

// Runs callback(data) once on a pool worker after delayMs, starting the queue when needed. A callback with delay 0
// is a stop request: the timer thread ends and later entries stay unserved until Timer_shutdown. Returns the
// entry (owned by the queue; do not free or use it after the callback ran), or null when the callback is absent and
// the delay 0, or when memory or the queue is not available.
TimerEntry *Timer_schedule(TimerCallback callback, uint32_t delayMs, void *data);

// Stops the timer thread (waiting at most 5000 ms), drops the entries still waiting without calling them, then
// stops the pool (callbacks already handed to it still run). Does nothing when the queue is not running.
// Called by the queue's owner; must not race with Timer_init.
void Timer_shutdown();
