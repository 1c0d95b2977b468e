#pragma once
// Lock rules the compiler checks: clang's thread-safety analysis reads these attributes (the build
// turns its findings into errors), other compilers see nothing. A field marked VY_GUARDED_BY(m) is
// touched only with m held; a function marked VY_REQUIRES(m) is called only with m held. The mutex
// and its scoped lock below carry the attributes that std::mutex and std::lock_guard lack.
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VY_THREAD_ANNOTATION(x)
#endif

#define VY_CAPABILITY(name) VY_THREAD_ANNOTATION(capability(name))
#define VY_SCOPED_CAPABILITY VY_THREAD_ANNOTATION(scoped_lockable)
#define VY_GUARDED_BY(m) VY_THREAD_ANNOTATION(guarded_by(m))
#define VY_PT_GUARDED_BY(m) VY_THREAD_ANNOTATION(pt_guarded_by(m))
#define VY_ACQUIRED_BEFORE(...) VY_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VY_REQUIRES(...) VY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VY_ACQUIRE(...) VY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VY_RELEASE(...) VY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VY_EXCLUDES(...) VY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// For the few functions whose locking the analysis cannot follow; each says why where it is used.
#define VY_NO_THREAD_SAFETY_ANALYSIS VY_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace Vymora {

// A std::mutex the analysis knows.
class VY_CAPABILITY("mutex") Mutex {
public:
    void lock() VY_ACQUIRE() { mutex.lock(); }
    void unlock() VY_RELEASE() { mutex.unlock(); }

private:
    friend class MutexLock;
    std::mutex mutex;
};

// Holds a Mutex for its scope. Condition variables wait on native(), which the wait lets go and
// takes back before it returns, so the scope still holds the mutex after a wait.
class VY_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex &mutex) VY_ACQUIRE(mutex) : lock(mutex.mutex) {}
    ~MutexLock() VY_RELEASE() {}
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    std::unique_lock<std::mutex> &native() { return lock; }

private:
    std::unique_lock<std::mutex> lock;
};

} // namespace Vymora
