// A call handed to another thread through Qt's queued invocation
// (QMetaObject::invokeMethod with a queued or blocking-queued connection).
//
// Qt hands the call over under its own locks. Where Qt is not built with
// ThreadSanitizer those locks are invisible to it, and everything the call
// carries (its captures, the memory Qt keeps it in) looks like a race
// between the thread that made the call and the thread that runs it. Under
// ThreadSanitizer this wrapper states what Qt guarantees: the call is made
// before it runs, and it has run before it is destroyed. Its own memory and
// captures are covered and nothing else: a race on what the call reaches
// through a pointer is still reported. Without ThreadSanitizer it is the
// bare call.
#pragma once

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define DNC_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DNC_THREAD_SANITIZER 1
#endif
#endif

#ifdef DNC_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace handed_call_detail {

inline void Release([[maybe_unused]] void *where) {
#ifdef DNC_THREAD_SANITIZER
    __tsan_release(where);
#endif
}

inline void Acquire([[maybe_unused]] void *where) {
#ifdef DNC_THREAD_SANITIZER
    __tsan_acquire(where);
#endif
}

}  // namespace handed_call_detail

template <typename Call>
class HandedCall {
public:
    explicit HandedCall(Call call) : call_(std::move(call)) { handed_call_detail::Release(this); }
    // Qt moves the call into the object it posts: that copy is the one the
    // other thread runs, made before the hand-over.
    HandedCall(HandedCall &&other) : call_(std::move(other.call_)) { handed_call_detail::Release(this); }
    HandedCall(const HandedCall &other) : call_(other.call_) { handed_call_detail::Release(this); }
    HandedCall &operator=(const HandedCall &) = delete;
    // Whichever thread lets the call go, after it ran on the other one.
    ~HandedCall() { handed_call_detail::Acquire(this); }

    void operator()() {
        handed_call_detail::Acquire(this);
        call_();
        handed_call_detail::Release(this);
    }

private:
    Call call_;
};

// QMetaObject::invokeMethod(receiver, HandOver([...] { ... }), Qt::QueuedConnection)
template <typename Call>
HandedCall<Call> HandOver(Call call) {
    return HandedCall<Call>(std::move(call));
}
