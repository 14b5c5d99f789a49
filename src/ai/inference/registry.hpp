#pragma once
// The running streamed generations by job id, so that a separate call can cancel them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/guarded.hpp"

namespace ai::inference {

// The text a cancelled generation ends with; the page recognises cancellations by it.
inline constexpr const char* kGenerationCancelled = "GENERATION_CANCELLED";

// Wakes every waiter present when it is notified; keeps nothing for later waiters.
class Notifier {
 public:
  void notify_waiters();
  // Blocks until the next notification.
  void wait();
  // Calls `wake` on every later notification until the returned id is removed; lets a
  // loop that cannot block (the HTTP engine) be woken.
  std::uint64_t subscribe(std::function<void()> wake);
  void unsubscribe(std::uint64_t id);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t epoch_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> subscribers_;
};

struct GenerationJob {
  Notifier notifier;
  std::atomic<bool> cancelled{false};
};

// Blocks until the job is cancelled.
void wait_until_cancelled(GenerationJob& job);

struct StreamRegistry {
  host::Guarded<std::map<std::string, std::shared_ptr<GenerationJob>>> jobs;
};

std::shared_ptr<GenerationJob> register_generation(StreamRegistry& registry, const std::string& job_id);
void unregister_generation(StreamRegistry& registry, const std::string& job_id);
void cancel_generation_job(StreamRegistry& registry, const std::string& job_id);
void cancel_all_generations(StreamRegistry& registry);

// The command: a job id that is present and not blank cancels that job (the id exactly as
// received); anything else cancels every registered job.
void cancel_generation(StreamRegistry& registry, const std::optional<std::string>& job_id);

}  // namespace ai::inference
