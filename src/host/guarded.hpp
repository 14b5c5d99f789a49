#pragma once
// A shared state behind its own lock. "Poisoned" has one meaning here: a body left the
// lock by an exception that was never turned into an error reply (a bug). Ordinary
// failures are returned as values before the lock is released and never poison it.

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace host {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& owner) : owner_(&owner), lock_(owner.mu_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

  // The lock, or nothing when an earlier holder failed inside (kPoisonedLock).
  std::optional<Lock> lock() {
    Lock held(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Lock>(std::move(held));
  }

  bool poisoned() {
    std::lock_guard lock(mu_);
    return poisoned_;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace host
