#pragma once

// A value that can only be reached while its mutex is held: `lock()` hands
// out a guard, and the guard is the only way to the value.

#include <mutex>
#include <utility>

namespace wl {

template <class T>
class OwningLock;

template <class T>
class Guard {
 public:
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

  // For a condition variable's wait, which releases and retakes the lock.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  friend class OwningLock<T>;
  Guard(std::unique_lock<std::mutex> lock, T* value) : lock_(std::move(lock)), value_(value) {}

  std::unique_lock<std::mutex> lock_;
  T* value_;
};

template <class T>
class OwningLock {
 public:
  template <class... Args>
  explicit OwningLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  OwningLock(const OwningLock&) = delete;
  OwningLock& operator=(const OwningLock&) = delete;

  Guard<T> lock() { return Guard<T>(std::unique_lock(mutex_), &value_); }

 private:
  std::mutex mutex_;
  T value_;  // guarded by mutex_
};

}  // namespace wl
