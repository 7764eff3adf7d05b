#pragma once
// Locking that the compiler checks. Under clang with -Wthread-safety a member
// marked GUARDED_BY(m) may only be touched while `m` is held, a function
// marked REQUIRES(m) only called with it held, and a lock taken in a scope
// must be given back in it. Under other compilers the macros expand to
// nothing and the types below are plain mutexes and guards.
//
// The analysis sees only what goes through annotated types: a std::mutex or a
// std::lock_guard is invisible to it. Guard shared state with TMutex (or
// TRecursiveMutex for the engine's main lock, which a thread may take again
// while it holds it) and lock it with TMutexLock / TRecursiveLock.
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TELVAR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TELVAR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TELVAR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TELVAR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TELVAR_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TELVAR_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) TELVAR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TELVAR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TELVAR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TELVAR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) TELVAR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TELVAR_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TELVAR_THREAD_ANNOTATION(lock_returned(x))
// For the few functions whose locking the analysis cannot follow (a lock
// taken on one condition and given back on another); say why at each use.
#define NO_THREAD_SAFETY_ANALYSIS TELVAR_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace telvar {

class CAPABILITY("mutex") TMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis that the caller holds the lock (where it cannot see it).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class TCondition;
  std::mutex mutex_;
};

// May be taken again by the thread that holds it; each lock needs its unlock.
// The analysis counts it as held once: a nested TRecursiveLock on a lock the
// scope already holds is reported, so nested entries take it through
// functions of their own.
class CAPABILITY("mutex") TRecursiveMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::recursive_mutex mutex_;
};

// Holds `mutex` for its scope.
class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~TMutexLock() RELEASE() { mutex_.unlock(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

 private:
  TMutex& mutex_;
};

class SCOPED_CAPABILITY TRecursiveLock {
 public:
  explicit TRecursiveLock(TRecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~TRecursiveLock() RELEASE() { mutex_.unlock(); }
  TRecursiveLock(const TRecursiveLock&) = delete;
  TRecursiveLock& operator=(const TRecursiveLock&) = delete;

 private:
  TRecursiveMutex& mutex_;
};

// A condition variable over a TMutex that the caller holds.
class TCondition {
 public:
  void NotifyOne() { condition_.notify_one(); }
  void NotifyAll() { condition_.notify_all(); }
  // Gives `mutex` up while waiting and holds it again on return.
  void Wait(TMutex& mutex) REQUIRES(mutex) {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();
  }
  // False when the time ran out.
  template <typename Rep, typename Period>
  bool WaitFor(TMutex& mutex, std::chrono::duration<Rep, Period> timeout) REQUIRES(mutex) {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    const bool woken = condition_.wait_for(lock, timeout) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }

 private:
  std::condition_variable condition_;
};

}  // namespace telvar
