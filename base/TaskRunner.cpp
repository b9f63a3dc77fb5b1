/*
 * Implements the task runner's primitives, each built on the one before it. Intrusive lists hold
 * pool tasks, pool workers and timer entries. Counting semaphores, made of a mutex and a
 * std::condition_variable, carry CondVar's wake-and-acknowledge handshake. WorkerThread wraps a
 * std::thread whose record is shared with the thread itself. A ThreadPool keeps busy workers, idle
 * workers and a FIFO task list under one lock, starts workers on demand and lets surplus ones end.
 * The one timer queue is started on demand by Timer_schedule; its thread sleeps until the first
 * entry is due and submits it to the queue's pool, and Timer_shutdown stops that thread, drops the
 * waiting entries and then destroys the pool, in that order.
 */
#include "base/TaskRunner.h"

#include "base/Log.h"

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace {

// Cap on a semaphore's value; CountingSemaphore_release refuses to count past it.
constexpr int32_t kSemaphoreMaximum = 32768;
// How long WorkerThread_stop waits for a thread to end before it detaches it.
constexpr uint32_t kStopWaitMs = 5000;
// Initial limits that ThreadPool_create copies into each pool; the pool code reads the fields, not
// these constants.
constexpr int32_t kPoolIdleLimit = 10;
constexpr int32_t kPoolWorkerLimit = 500;
constexpr int32_t kPoolQueueLimit = 5000;
constexpr int32_t kPoolStartWorkers = 10;

// Links item in front of position; with position = &list->head this appends, since the sentinel's
// prev is the last entry. item must not already sit in a list.
void LinkedList_insertBefore(LinkedList *list, ListLinks *position, ListLinks *item) {
    item->next = position;
    item->prev = position->prev;
    position->prev->next = item;
    position->prev = item;
    ++list->count;
}

void LinkedList_append(LinkedList *list, ListLinks *item) {
    LinkedList_insertBefore(list, &list->head, item);
}

// item must be in this list: only this list's count is lowered.
void LinkedList_remove(LinkedList *list, ListLinks *item) {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->prev = nullptr;
    item->next = nullptr;
    --list->count;
}

// The first entry, or null when the list is empty.
ListLinks *LinkedList_first(LinkedList *list) {
    // Checks count instead of comparing head.next with the sentinel; the two agree while every
    // change goes through these helpers.
    return list->count == 0 ? nullptr : list->head.next;
}

// Records that sit in a list start with their links, so the links' address is the record's address.
template <typename Record>
Record *LinkedList_record(ListLinks *links) {
    // offsetof is only well defined for standard-layout types, so both conditions are checked at
    // compile time for each record type.
    static_assert(std::is_standard_layout_v<Record> && offsetof(Record, links) == 0, "records start with their links");
    return reinterpret_cast<Record *>(links);
}

// Atomic because Timer_setTickSource may store it while the timer thread reads it in Tick_now.
std::atomic<TimerTickSource> g_tickSource{nullptr};  // null: the steady clock

// The 32-bit millisecond tick counter.
uint32_t Tick_now() {
    if (const TimerTickSource source = g_tickSource.load()) {
        return source();
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The steady clock's milliseconds cut to 32 bits, so the counter wraps about every 49.7 days.
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// True when tick a comes before tick b, also when the counter wrapped between them.
bool Tick_before(uint32_t a, uint32_t b) {
    // The unsigned difference read as signed: a = 0xFFFFFFF0 and b = 0x10 give 0xFFFFFFE0 = -32,
    // so a comes first although it is larger. Holds while the ticks are less than 2^31 ms apart.
    return int32_t(a - b) < 0;
}

// record is the thread's own share, so the record outlives a WorkerThread_stop that dropped the
// owner's share and detached.
void WorkerThread_run(std::shared_ptr<WorkerThread> record) {
    {
        // Wait until the starter has stored the thread handle: the entry may stop its own record.
        std::lock_guard<std::mutex> gate(record->stateLock);
    }
    record->entry(record.get(), record->argument);
    // ended is set and signalled under stateLock, so the predicate wait in WorkerThread_stop
    // cannot miss it.
    std::lock_guard<std::mutex> guard(record->stateLock);
    record->ended = true;
    record->endedSignal.notify_all();
}

}  // namespace

void LinkedList_init(LinkedList *list) {
    list->head.prev = &list->head;
    list->head.next = &list->head;
    list->count = 0;
}

CountingSemaphore *CountingSemaphore_create() {
    CountingSemaphore *semaphore = new (std::nothrow) CountingSemaphore();
    if (semaphore != nullptr) {
        semaphore->value = 0;
        semaphore->count = 0;
    }
    return semaphore;
}

void CountingSemaphore_free(CountingSemaphore *semaphore) {
    delete semaphore;
}

// count is raised before the lock and lowered again on refusal, so another thread may briefly read
// it one too high.
int32_t CountingSemaphore_release(CountingSemaphore *semaphore) {
    semaphore->count.fetch_add(1);
    bool released = false;
    {
        std::lock_guard<std::mutex> guard(semaphore->lock);
        // At value 32768 the release is refused and 0 is returned; waiters see no change.
        if (semaphore->value < kSemaphoreMaximum) {
            ++semaphore->value;
            // Notify under the lock: a woken waiter may free the semaphore as soon as the lock is free.
            semaphore->available.notify_one();
            released = true;
        }
    }
    if (!released) {
        semaphore->count.fetch_sub(1);
    }
    return released ? 1 : 0;
}

// With timeoutMs 0, wait_for checks the predicate once and returns; in both branches the predicate
// absorbs spurious wake-ups.
int32_t CountingSemaphore_acquire(CountingSemaphore *semaphore, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(semaphore->lock);
    const auto hasValue = [semaphore] { return semaphore->value > 0; };
    if (timeoutMs == TASK_WAIT_FOREVER) {
        semaphore->available.wait(guard, hasValue);
    } else if (!semaphore->available.wait_for(guard, std::chrono::milliseconds(timeoutMs), hasValue)) {
        return 0;
    }
    --semaphore->value;
    semaphore->count.fetch_sub(1);
    return 1;
}

WorkerThread::~WorkerThread() {
    CountingSemaphore_free(wake);
}

// ownerShare points back at its own record: that self-share is the owner's handle until
// WorkerThread_stop, and the thread gets a second share as its argument.
WorkerThread *WorkerThread_start(WorkerThreadEntry entry, void *argument) {
    std::shared_ptr<WorkerThread> record;
    try {
        record = std::make_shared<WorkerThread>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    record->wake = CountingSemaphore_create();
    if (record->wake == nullptr) {
        return nullptr;
    }
    record->entry = entry;
    record->argument = argument;
    record->ended = false;
    record->ownerShare = record;
    {
        // stateLock is held while the std::thread is stored, and WorkerThread_run takes it once
        // before the entry runs, so the entry never sees record->thread unassigned.
        std::lock_guard<std::mutex> gate(record->stateLock);
        try {
            record->thread = std::thread(WorkerThread_run, record);
        } catch (const std::exception &) {
            // No thread: the record is released below.
        }
    }
    // WorkerThread_stop drops the self-share, and the local record then frees the WorkerThread and
    // its wake semaphore when this returns.
    if (!record->thread.joinable()) {
        WorkerThread_stop(record.get(), 0);
        return nullptr;
    }
    return record.get();
}

void WorkerThread_stop(WorkerThread *record, int32_t wait) {
    if (record == nullptr) {
        return;
    }
    CountingSemaphore_release(record->wake);
    // Keeps the record alive to the end of this call; the thread holds its own share while it runs.
    const std::shared_ptr<WorkerThread> share = std::move(record->ownerShare);
    if (!record->thread.joinable()) {
        return;
    }
    bool ended = false;
    // A thread stopping its own record skips the wait, which could never end, and is detached
    // below.
    if (wait != 0 && record->thread.get_id() != std::this_thread::get_id()) {
        std::unique_lock<std::mutex> guard(record->stateLock);
        ended = record->endedSignal.wait_for(guard, std::chrono::milliseconds(kStopWaitMs),
                                             [record] { return record->ended; });
    }
    // Joins only when the thread reported its end; after a timeout, or without wait, the thread is
    // detached and finishes on its own share.
    if (ended) {
        record->thread.join();
    } else {
        record->thread.detach();
    }
}

CondVar *CondVar_create() {
    CondVar *condition = new (std::nothrow) CondVar();
    if (condition == nullptr) {
        return nullptr;
    }
    condition->waiters = 0;
    condition->pending = 0;
    condition->waitSemaphore = CountingSemaphore_create();
    condition->doneSemaphore = CountingSemaphore_create();
    // On a partial failure CondVar_free frees the semaphore that was made; CountingSemaphore_free
    // takes null.
    if (condition->waitSemaphore == nullptr || condition->doneSemaphore == nullptr) {
        CondVar_free(condition);
        return nullptr;
    }
    return condition;
}

void CondVar_free(CondVar *condition) {
    if (condition == nullptr) {
        return;
    }
    CountingSemaphore_free(condition->waitSemaphore);
    CountingSemaphore_free(condition->doneSemaphore);
    delete condition;
}

// Marks one wake-up pending, releases a waiter, then blocks outside the inner lock until that
// waiter acknowledges on doneSemaphore. The waiter acknowledges before it retakes its outer lock,
// so the caller may hold that lock throughout.
int32_t CondVar_signal(CondVar *condition) {
    condition->lock.lock();
    // Only waiters not yet promised a wake-up count: with 3 waiters and 1 pending, a signal makes
    // 2 pending.
    if (condition->pending < condition->waiters) {
        ++condition->pending;
        CountingSemaphore_release(condition->waitSemaphore);
        condition->lock.unlock();
        CountingSemaphore_acquire(condition->doneSemaphore, TASK_WAIT_FOREVER);
        return 1;
    }
    condition->lock.unlock();
    return 0;
}

int32_t CondVar_broadcast(CondVar *condition) {
    condition->lock.lock();
    if (condition->pending < condition->waiters) {
        // Example: 5 waiters and 2 pending give 3 releases and 3 acknowledgements awaited.
        const int32_t woken = condition->waiters - condition->pending;
        condition->pending = condition->waiters;
        for (int32_t i = 0; i < woken; ++i) {
            CountingSemaphore_release(condition->waitSemaphore);
        }
        condition->lock.unlock();
        for (int32_t i = 0; i < woken; ++i) {
            CountingSemaphore_acquire(condition->doneSemaphore, TASK_WAIT_FOREVER);
        }
        return 1;
    }
    condition->lock.unlock();
    return 0;
}

int32_t CondVar_wait(CondVar *condition, std::mutex *outerLock, uint32_t timeoutMs) {
    condition->lock.lock();
    // The waiter is registered before the outer lock is left, so a signaller that takes the outer
    // lock afterwards sees it.
    ++condition->waiters;
    condition->lock.unlock();
    if (outerLock != nullptr) {
        outerLock->unlock();
    }
    const int32_t woken = CountingSemaphore_acquire(condition->waitSemaphore, timeoutMs);
    condition->lock.lock();
    if (condition->pending > 0) {
        // A wake-up was released while this waiter timed out. Take it only when it is still there: another waiter
        // that was woken by it may already have taken it and acknowledges it itself (waiting for it here would
        // block forever while holding the inner lock).
        const bool acknowledge = woken != 0 || CountingSemaphore_acquire(condition->waitSemaphore, 0) != 0;
        if (acknowledge) {
            CountingSemaphore_release(condition->doneSemaphore);
            --condition->pending;
        }
    }
    // Leaving the count under the inner lock keeps signal and broadcast from counting this waiter
    // once its wait is over.
    --condition->waiters;
    condition->lock.unlock();
    if (outerLock != nullptr) {
        outerLock->lock();
    }
    return woken;
}

namespace {

// One worker of a pool: its node in the busy or idle list and its thread.
struct PoolWorker {
    ListLinks links;
    ThreadPool *pool;
    WorkerThread *thread;
};

void ThreadPool_workerLoop(WorkerThread *record, void *argument);

// Starts one worker in the busy list. Called with the pool lock held, so the new thread finds its record set.
bool ThreadPool_startWorker(ThreadPool *pool) {
    PoolWorker *worker = new (std::nothrow) PoolWorker();
    if (worker == nullptr) {
        return false;
    }
    worker->pool = pool;
    // Listed before its thread starts and under the pool lock, so ThreadPool_submit and
    // ThreadPool_destroy already count it.
    LinkedList_append(&pool->busyWorkers, &worker->links);
    worker->thread = WorkerThread_start(ThreadPool_workerLoop, worker);
    if (worker->thread == nullptr) {
        LinkedList_remove(&pool->busyWorkers, &worker->links);
        delete worker;
        return false;
    }
    return true;
}

// Runs tasks until the queue is empty, then parks in the idle list or ends. Every list change is
// made under pool->lock; the lock is left only while a task runs and while waiting.
void ThreadPool_workerLoop(WorkerThread *, void *argument) {
    PoolWorker *worker = static_cast<PoolWorker *>(argument);
    ThreadPool *pool = worker->pool;
    // Let the starter finish its pool update first. A new thread already runs at normal priority, the pool's
    // worker priority, so nothing is changed here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool->lock.lock();
    for (;;) {
        while (ListLinks *first = LinkedList_first(&pool->tasks)) {
            LinkedList_remove(&pool->tasks, first);
            PoolTask *task = LinkedList_record<PoolTask>(first);
            pool->lock.unlock();
            // Tasks leave the queue in submission order, but several workers may run them at once.
            if (task->function != nullptr) {
                task->function(task->data);
            }
            if (task->secondFunction != nullptr) {
                task->secondFunction(task->data);
            }
            if (task->ownsData != 0) {
                std::free(task->data);
            }
            delete task;
            pool->lock.lock();
        }
        LinkedList_remove(&pool->busyWorkers, &worker->links);
        const uint32_t others = pool->busyWorkers.count + pool->idleWorkers.count;
        // others excludes this worker, already unlisted. With idleLimit 10, 11 other workers make
        // this one end and 10 let it park; while stopping, each worker ends once the queue is
        // empty.
        if (pool->stopping != 0 || others > uint32_t(pool->idleLimit)) {
            break;
        }
        LinkedList_append(&pool->idleWorkers, &worker->links);
        // Woken by ThreadPool_submit's signal or ThreadPool_destroy's broadcast; it moves back to
        // the busy list before it looks at the queue again.
        CondVar_wait(pool->wakeUp, &pool->lock, TASK_WAIT_FOREVER);
        LinkedList_remove(&pool->idleWorkers, &worker->links);
        LinkedList_append(&pool->busyWorkers, &worker->links);
    }
    // From the worker's own thread with wait 0: drops the owner's share and detaches; the share in
    // WorkerThread_run keeps the record alive until this function returns.
    WorkerThread_stop(worker->thread, 0);
    delete worker;
    const bool last = pool->busyWorkers.count == 0 && pool->idleWorkers.count == 0;
    pool->lock.unlock();
    if (last) {
        // Released after unlocking; ThreadPool_destroy waits on it when it saw workers at its
        // stopping broadcast.
        CountingSemaphore_release(pool->allExited);
    }
}

// Drops the tasks without running them, freeing the data they own.
void ThreadPool_freeTasks(ThreadPool *pool) {
    while (ListLinks *first = LinkedList_first(&pool->tasks)) {
        LinkedList_remove(&pool->tasks, first);
        PoolTask *task = LinkedList_record<PoolTask>(first);
        if (task->ownsData != 0) {
            std::free(task->data);
        }
        delete task;
    }
}

// Stops and frees the workers still listed, waiting up to 5000 ms for each.
void ThreadPool_stopListedWorkers(LinkedList *list) {
    while (ListLinks *first = LinkedList_first(list)) {
        LinkedList_remove(list, first);
        PoolWorker *worker = LinkedList_record<PoolWorker>(first);
        WorkerThread_stop(worker->thread, 1);
        delete worker;
    }
}

}  // namespace

ThreadPool *ThreadPool_create() {
    ThreadPool *pool = new (std::nothrow) ThreadPool();
    if (pool == nullptr) {
        return nullptr;
    }
    pool->idleLimit = kPoolIdleLimit;
    pool->workerLimit = kPoolWorkerLimit;
    pool->workerPriority = 0;
    pool->queueLimit = kPoolQueueLimit;
    LinkedList_init(&pool->busyWorkers);
    LinkedList_init(&pool->idleWorkers);
    LinkedList_init(&pool->tasks);
    pool->stopping = 0;
    pool->wakeUp = CondVar_create();
    pool->allExited = CountingSemaphore_create();
    // ThreadPool_destroy cleans up each failure; with wakeUp null it skips the stopping step.
    if (pool->wakeUp == nullptr || pool->allExited == nullptr) {
        ThreadPool_destroy(pool);
        return nullptr;
    }
    bool started = true;
    // Started under the pool lock, as ThreadPool_startWorker requires; the new workers block on
    // that lock until this loop ends.
    pool->lock.lock();
    for (int32_t i = 0; i < kPoolStartWorkers && started; ++i) {
        started = ThreadPool_startWorker(pool);
    }
    pool->lock.unlock();
    if (!started) {
        ThreadPool_destroy(pool);
        return nullptr;
    }
    return pool;
}

int32_t ThreadPool_submit(ThreadPool *pool, PoolTaskFunction function, void *data) {
    std::lock_guard<std::mutex> guard(pool->lock);
    // Example: with queueLimit 5000, 5000 waiting tasks still admit one more; at 5001 the call
    // returns -1.
    if (pool->tasks.count > uint32_t(pool->queueLimit)) {
        return -1;
    }
    PoolTask *task = new (std::nothrow) PoolTask();
    if (task == nullptr) {
        return -2;
    }
    task->function = function;
    task->data = data;
    task->ownsData = 0;
    task->secondFunction = nullptr;
    LinkedList_append(&pool->tasks, &task->links);
    if (pool->idleWorkers.count == 0 && pool->busyWorkers.count < uint32_t(pool->workerLimit)) {
        // Without a new worker the task still runs when a busy one finishes.
        ThreadPool_startWorker(pool);
    }
    // Returns 0 when no worker idles; the task then waits for the next pass of a busy or new
    // worker. It blocks with pool->lock held until the woken worker acknowledges, which that
    // worker does before retaking the lock.
    CondVar_signal(pool->wakeUp);
    return 0;
}

void ThreadPool_destroy(ThreadPool *pool) {
    if (pool == nullptr) {
        return;
    }
    // wakeUp is null only when ThreadPool_create failed before it started any worker.
    bool workersLeft = false;
    if (pool->wakeUp != nullptr) {
        std::lock_guard<std::mutex> guard(pool->lock);
        pool->stopping = 1;
        workersLeft = pool->busyWorkers.count + pool->idleWorkers.count > 0;
        CondVar_broadcast(pool->wakeUp);
    }
    if (workersLeft) {
        // Busy workers drain the queue before they look at stopping, so this returns after the
        // queued tasks have run.
        CountingSemaphore_acquire(pool->allExited, TASK_WAIT_FOREVER);
    }
    ThreadPool_freeTasks(pool);
    ThreadPool_stopListedWorkers(&pool->busyWorkers);
    ThreadPool_stopListedWorkers(&pool->idleWorkers);
    CondVar_free(pool->wakeUp);
    CountingSemaphore_free(pool->allExited);
    delete pool;
}

namespace {

// One run of the timer queue, from Timer_init to Timer_shutdown. The timer thread holds a share of it, so a timer
// thread that outlives Timer_shutdown's wait still finds its lock, list and condition variable.
struct TimerQueue {
    // Kept sorted by TimerList_insert; the head is the next entry due.
    LinkedList entries;  // TimerEntry ordered by due tick
    std::mutex lock;
    CondVar *wakeUp;
    ThreadPool *pool;  // taken by Timer_shutdown
    WorkerThread *timerThread;
    // 1 from the start until the timer thread takes a stop request; read and written under lock.
    int32_t timerThreadRunning;

    ~TimerQueue();
};

std::mutex g_timerLifecycleLock;           // guards g_timerQueue
std::shared_ptr<TimerQueue> g_timerQueue;  // the running queue; null when stopped

void TimerEntry_free(TimerEntry *entry) {
    if (entry->ownsData != 0) {
        std::free(entry->data);
    }
    delete entry;
}

void TimerQueue_freeEntries(TimerQueue *queue) {
    while (ListLinks *first = LinkedList_first(&queue->entries)) {
        LinkedList_remove(&queue->entries, first);
        TimerEntry_free(LinkedList_record<TimerEntry>(first));
    }
}

TimerQueue::~TimerQueue() {
    TimerQueue_freeEntries(this);
    CondVar_free(wakeUp);
}

TimerEntry *TimerEntry_create(TimerCallback callback, uint32_t delayMs, void *data) {
    TimerEntry *entry = new (std::nothrow) TimerEntry();
    if (entry != nullptr) {
        entry->oneShot = 1;
        entry->delayMs = delayMs;
        // dueTick wraps with the counter; Tick_before orders it correctly while the delay stays
        // below 2^31 ms.
        entry->dueTick = Tick_now() + delayMs;
        entry->callback = callback;
        entry->data = data;
        entry->ownsData = 0;
    }
    return entry;
}

// Pool task of a due entry: runs its callback, then frees it.
void Timer_dispatch(void *data) {
    TimerEntry *entry = static_cast<TimerEntry *>(data);
    if (entry->callback != nullptr) {
        entry->callback(entry->data);
    }
    // Freed on the pool worker, so the pointer that Timer_schedule returned dangles from here on.
    TimerEntry_free(entry);
}

void Timer_ignore(void *) {}

// Queues a stop request (due now) and wakes the timer thread. Called with the queue lock held.
void TimerQueue_requestStop(TimerQueue *queue) {
    // Due now, so it sorts behind the entries already due, and those are dispatched first.
    TimerEntry *stop = TimerEntry_create(Timer_ignore, 0, nullptr);
    if (stop != nullptr) {
        TimerList_insert(&queue->entries, stop);
        CondVar_signal(queue->wakeUp);
    }
}

// Takes over the heap-held share from Timer_init, so the queue stays alive for this thread after
// Timer_shutdown resets g_timerQueue.
void Timer_loop(WorkerThread *, void *argument) {
    std::shared_ptr<TimerQueue> *handed = static_cast<std::shared_ptr<TimerQueue> *>(argument);
    const std::shared_ptr<TimerQueue> queue = std::move(*handed);
    delete handed;
    std::unique_lock<std::mutex> guard(queue->lock);
    for (;;) {
        ListLinks *first = LinkedList_first(&queue->entries);
        if (first == nullptr) {
            // CondVar_wait leaves queue->lock while waiting; every insertion signals.
            CondVar_wait(queue->wakeUp, &queue->lock, TASK_WAIT_FOREVER);
            continue;
        }
        TimerEntry *entry = LinkedList_record<TimerEntry>(first);
        // Any delay-0 entry ends the loop, also one from Timer_schedule; the entries behind it
        // stay listed.
        if (entry->delayMs == 0) {
            LinkedList_remove(&queue->entries, first);
            TimerEntry_free(entry);
            queue->timerThreadRunning = 0;
            return;
        }
        const uint32_t now = Tick_now();
        if (Tick_before(now, entry->dueTick)) {
            // Example: now 1000 and dueTick 1250 wait up to 250 ms, then reread the head, which an
            // insertion or a new tick source may have changed.
            CondVar_wait(queue->wakeUp, &queue->lock, entry->dueTick - now);
            continue;
        }
        LinkedList_remove(&queue->entries, first);
        // pool is null once Timer_shutdown has taken it; the entry is then freed without running.
        if (queue->pool == nullptr || ThreadPool_submit(queue->pool, Timer_dispatch, entry) != 0) {
            // The pool refused it (more than 5000 tasks wait): the task is dropped, not kept forever.
            Log_print("TaskRunner", __LINE__, __FUNCTION__, "timer task dropped: pool queue full");
            TimerEntry_free(entry);
        }
        // Let schedulers at the queue between two entries.
        guard.unlock();
        guard.lock();
    }
}

// Returns a share, so the caller keeps a usable queue after another thread resets g_timerQueue.
std::shared_ptr<TimerQueue> Timer_current() {
    std::lock_guard<std::mutex> guard(g_timerLifecycleLock);
    return g_timerQueue;
}

}  // namespace

// Example with due ticks 10, 20, 20, 30: a new entry due at 20 passes both 20s and goes before 30.
void TimerList_insert(LinkedList *list, TimerEntry *entry) {
    ListLinks *position = list->head.next;
    while (position != &list->head && !Tick_before(entry->dueTick, LinkedList_record<TimerEntry>(position)->dueTick)) {
        position = position->next;
    }
    LinkedList_insertBefore(list, position, &entry->links);
}

void Timer_setTickSource(TimerTickSource source) {
    // Stored first, so the woken timer thread reads the new source.
    g_tickSource = source;
    if (const std::shared_ptr<TimerQueue> queue = Timer_current()) {
        std::lock_guard<std::mutex> guard(queue->lock);
        CondVar_signal(queue->wakeUp);
    }
}

// Serialized by g_timerLifecycleLock; the queue is published only after its pool and thread have
// started.
int32_t Timer_init() {
    std::lock_guard<std::mutex> guard(g_timerLifecycleLock);
    if (g_timerQueue != nullptr) {
        return 0;
    }
    std::shared_ptr<TimerQueue> queue;
    std::shared_ptr<TimerQueue> *handed = nullptr;
    try {
        queue = std::make_shared<TimerQueue>();
        // The thread's share travels in a heap-held shared_ptr because the entry takes a plain
        // void pointer.
        handed = new std::shared_ptr<TimerQueue>(queue);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    LinkedList_init(&queue->entries);
    queue->wakeUp = CondVar_create();
    queue->pool = queue->wakeUp != nullptr ? ThreadPool_create() : nullptr;
    queue->timerThreadRunning = 1;
    queue->timerThread = queue->pool != nullptr ? WorkerThread_start(Timer_loop, handed) : nullptr;
    // Deleting handed and leaving queue drops both shares; ~TimerQueue then frees wakeUp, and
    // CondVar_free ignores null.
    if (queue->timerThread == nullptr) {
        delete handed;
        ThreadPool_destroy(queue->pool);
        return 0;
    }
    g_timerQueue = std::move(queue);
    return 1;
}

TimerEntry *Timer_schedule(TimerCallback callback, uint32_t delayMs, void *data) {
    if (callback == nullptr && delayMs == 0) {
        return nullptr;
    }
    // Returns 0 also when the queue already runs; only the Timer_current result below matters.
    Timer_init();
    const std::shared_ptr<TimerQueue> queue = Timer_current();
    if (queue == nullptr) {
        return nullptr;
    }
    TimerEntry *entry = TimerEntry_create(callback, delayMs, data);
    if (entry == nullptr) {
        return nullptr;
    }
    // The due tick was fixed before the lock, so entries from racing callers still sort by their
    // own due ticks.
    std::lock_guard<std::mutex> guard(queue->lock);
    TimerList_insert(&queue->entries, entry);
    CondVar_signal(queue->wakeUp);
    return entry;
}

// The thread is stopped before the entries are freed, and the pool is destroyed outside the queue
// lock because a callback still running there may call Timer_schedule, which takes that lock.
void Timer_shutdown() {
    const std::shared_ptr<TimerQueue> queue = Timer_current();
    if (queue == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        if (queue->timerThreadRunning != 0) {
            TimerQueue_requestStop(queue.get());
        }
    }
    WorkerThread_stop(queue->timerThread, 1);
    ThreadPool *pool = nullptr;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->timerThread = nullptr;
        // This also frees the first stop request if the thread never took it, hence the second
        // request below.
        TimerQueue_freeEntries(queue.get());
        pool = queue->pool;
        queue->pool = nullptr;
        if (queue->timerThreadRunning != 0) {
            // The timer thread outlived the wait: leave it a stop request it finds once it runs again.
            TimerQueue_requestStop(queue.get());
        }
    }
    // Waits for the callbacks already handed to the pool.
    ThreadPool_destroy(pool);
    std::lock_guard<std::mutex> guard(g_timerLifecycleLock);
    // Only now can Timer_init start a new queue; a detached timer thread keeps its own share of
    // this one.
    g_timerQueue.reset();
}
