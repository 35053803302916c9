#pragma once

// ThreadSanitizer checks only code built with it. Where a library that is not (the sound
// server's client library, Qt's X11 plugin) orders two threads' work by locks or queues of its
// own, the sanitizer cannot see that order and takes the accesses on either side for a race.
// The marks below tell it of that order, at exactly the places where the library keeps it, so
// nothing else need be hidden from it. Outside ThreadSanitizer builds they are plain code: the
// marks are empty and the copy is std::memcpy.

#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
#define TANDRO_UNSEEN_ORDER_MARKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TANDRO_UNSEEN_ORDER_MARKS 1
#endif
#endif

#ifdef TANDRO_UNSEEN_ORDER_MARKS
#include <sanitizer/tsan_interface.h>
// The sanitizer's own annotations (exported by its runtime).
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace tandro::unseen_order {

// The calling thread holds, from now, the lock named by `key` that the sanitizer cannot see
// (taken by the library, or by the library for the callback that runs now).
inline void lockTaken([[maybe_unused]] const void* key) {
#ifdef TANDRO_UNSEEN_ORDER_MARKS
    __tsan_acquire(const_cast<void*>(key));
#endif
}

// The calling thread is about to give up that lock: what it did is ordered before whatever the
// next holder does.
inline void lockGivenUp([[maybe_unused]] const void* key) {
#ifdef TANDRO_UNSEEN_ORDER_MARKS
    __tsan_release(const_cast<void*>(key));
#endif
}

// Copies `size` bytes that a thread of the library wrote and handed to this one through a
// queue the sanitizer cannot see, and of which the library keeps no mark. Only the reads of
// this copy go unchecked; what the caller does with the copy is checked.
inline void copyHandedOver(void* to, const void* from, std::size_t size) {
#ifdef TANDRO_UNSEEN_ORDER_MARKS
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    std::memcpy(to, from, size);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#else
    std::memcpy(to, from, size);
#endif
}

}  // namespace tandro::unseen_order
