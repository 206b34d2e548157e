#pragma once
// Clang's thread-safety annotations, and a mutex that carries them: a clang build with
// -Wthread-safety then refuses code that touches a guarded field without its lock
// (scripts/check-thread-safety). libstdc++'s std::mutex is not annotated, hence the wrapper.
// Other compilers see nothing.

#include <mutex>

#if defined(__clang__)
#define T6420_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define T6420_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) T6420_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY T6420_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) T6420_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) T6420_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) T6420_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) T6420_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) T6420_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) T6420_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) T6420_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS T6420_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace t6420 {

class CAPABILITY("mutex") Mutex {
  public:
    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }

  private:
    std::mutex m_mutex;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexLock() RELEASE() { m_mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_mutex;
};

}  // namespace t6420
