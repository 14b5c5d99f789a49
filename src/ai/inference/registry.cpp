/*
 * Keeps running generations in a map by job id and lets a separate call stop them. Cancelling sets
 * a job's flag and then uses its notifier, which wakes blocked threads through a condition
 * variable and runs subscribed callbacks. The map's lock covers only finding, adding or removing
 * entries: jobs are copied out as shared pointers and cancelled after it is released.
 */
#include "ai/inference/registry.hpp"

#include <vector>

namespace ai::inference {

void Notifier::notify_waiters() {
  // The callbacks run from a copy after mu_ is released, because one that subscribes or
  // unsubscribes takes mu_ again and would deadlock on the non-recursive mutex.
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mu_);
    ++epoch_;
    for (const auto& [id, wake] : subscribers_) wakes.push_back(wake);
  }
  cv_.notify_all();
  for (const auto& wake : wakes) wake();
}

void Notifier::wait() {
  std::unique_lock lock(mu_);
  // A waiter compares with the count it saw on entry, so a spurious wake-up keeps it blocked: it
  // enters at 4 and leaves once notify_waiters has made it 5.
  std::uint64_t seen = epoch_;
  cv_.wait(lock, [&] { return epoch_ != seen; });
}

std::uint64_t Notifier::subscribe(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_id_++;
  subscribers_[id] = std::move(wake);
  return id;
}

void Notifier::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mu_);
  subscribers_.erase(id);
}

void wait_until_cancelled(GenerationJob& job) {
  // Subscribing before each check closes the gap between reading the flag and waiting.
  for (;;) {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    auto id = job.notifier.subscribe([&] {
      std::lock_guard lock(mu);
      woken = true;
      cv.notify_all();
    });
    if (job.cancelled.load()) {
      job.notifier.unsubscribe(id);
      return;
    }
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return woken; });
    }
    job.notifier.unsubscribe(id);
  }
}

namespace {

void cancel(const std::shared_ptr<GenerationJob>& job) {
  // The flag is set before the wake-up, since a woken wait_until_cancelled loops and reads it
  // again; in the other order it could find false and block with no further notification.
  job->cancelled.store(true);
  job->notifier.notify_waiters();
}

}  // namespace

std::shared_ptr<GenerationJob> register_generation(StreamRegistry& registry, const std::string& job_id) {
  auto job = std::make_shared<GenerationJob>();
  std::shared_ptr<GenerationJob> replaced;  // released after the lock
  if (auto jobs = registry.jobs.lock()) {
    auto& slot = (**jobs)[job_id];
    replaced = std::move(slot);
    slot = job;
  }
  return job;
}

void unregister_generation(StreamRegistry& registry, const std::string& job_id) {
  std::shared_ptr<GenerationJob> removed;
  if (auto jobs = registry.jobs.lock()) {
    auto it = (*jobs)->find(job_id);
    if (it != (*jobs)->end()) {
      removed = std::move(it->second);
      (*jobs)->erase(it);
    }
  }
}

void cancel_generation_job(StreamRegistry& registry, const std::string& job_id) {
  std::shared_ptr<GenerationJob> job;
  if (auto jobs = registry.jobs.lock()) {
    auto it = (*jobs)->find(job_id);
    if (it != (*jobs)->end()) job = it->second;
  }
  if (job) cancel(job);
}

void cancel_all_generations(StreamRegistry& registry) {
  std::vector<std::shared_ptr<GenerationJob>> all;
  if (auto jobs = registry.jobs.lock()) {
    for (const auto& [id, job] : **jobs) all.push_back(job);
  }
  for (const auto& job : all) cancel(job);
}

void cancel_generation(StreamRegistry& registry, const std::optional<std::string>& job_id) {
  // A missing id and an empty one both leave this true.
  bool blank = true;
  if (job_id) {
    for (char c : *job_id)
      if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) blank = false;
  }
  if (blank) {
    cancel_all_generations(registry);
  } else {
    cancel_generation_job(registry, *job_id);
  }
}

}  // namespace ai::inference
