#include "app/ui/WindowQueue.h"

#include <QMetaObject>
#include <QObject>

#if defined(__SANITIZE_THREAD__)
#define TORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TORVANE_THREAD_SANITIZER 1
#endif
#endif

namespace {

#if defined(TORVANE_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

// Qt's event queue orders a posted call after everything its poster did before posting, under a lock taken
// inside Qt. Debian's Qt is not built with ThreadSanitizer, which cannot see that lock, so the order is told
// to it here on one token, as the queue's lock would tell it. The call's own wrapping, which Qt's templates
// build on the poster's thread after that point and hand over under the same lock, is left unrecorded.
char queueToken;
void handOverBegin() {
    __tsan_release(&queueToken);
    __tsan_ignore_thread_begin();
}
void handOverEnd() {
    __tsan_ignore_thread_end();
}
void takenOver() {
    __tsan_acquire(&queueToken);
}
#else
void handOverBegin() {}
void handOverEnd() {}
void takenOver() {}
#endif

// The work as the window's thread takes it over: run from the queue, or dropped with a destroyed receiver's
// queue (or by an event filter). Either way the queue hands it over under its lock, so whatever the poster did
// before posting is ordered before the work runs and before what it holds is destroyed.
class HandedOver {
public:
    explicit HandedOver(std::function<void()> work) : work_(std::move(work)) {}
    HandedOver(const HandedOver &) = default;
    HandedOver(HandedOver &&) = default;
    ~HandedOver() {
        if (work_) {
            takenOver();
        }
    }
    void operator()() const {
        takenOver();
        work_();
    }

private:
    std::function<void()> work_;
};

}  // namespace

void WindowQueue_post(QObject *receiver, std::function<void()> work) {
    handOverBegin();
    QMetaObject::invokeMethod(receiver, HandedOver(std::move(work)), Qt::QueuedConnection);
    handOverEnd();
}
