/*
 * Runs posted jobs one at a time on a detached worker, which sleeps until a job or the stop flag
 * appears. The object and the worker share one queue, and its mutex guards every change to it.
 */
#include "host/command_thread.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace host {

struct CommandThread::Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool running = false;  // a job taken from the queue has not returned yet
  bool stopping = false;
};

CommandThread::CommandThread() : queue_(std::make_shared<Queue>()) {
  // The worker holds its own reference to the queue, so that state survives when this object is
  // destroyed during a job.
  std::thread worker([q = queue_] {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(q->mu);
        q->cv.wait(lock, [&] { return q->stopping || !q->jobs.empty(); });
        if (q->stopping) return;
        job = std::move(q->jobs.front());
        q->jobs.pop_front();
        q->running = true;
      }
      job();
      // Releases the job's captures outside the lock and before running clears, so drain cannot
      // take the queue for idle while they still live.
      job = nullptr;
      std::lock_guard lock(q->mu);
      q->running = false;
    }
  });
  id_ = worker.get_id();
  worker.detach();
}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(queue_->mu);
    queue_->stopping = true;
    queue_->jobs.clear();
  }
  queue_->cv.notify_all();
}

void CommandThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mu);
    if (queue_->stopping) return;
    queue_->jobs.push_back(std::move(job));
  }
  queue_->cv.notify_one();
}

void CommandThread::drain() {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    std::lock_guard lock(queue_->mu);
    if (queue_->stopping || (queue_->jobs.empty() && !queue_->running)) return;
    queue_->jobs.push_back([done] { done->set_value(); });
  }
  queue_->cv.notify_one();
  // A queue stopped meanwhile drops the marker unrun: the broken promise ends the wait too.
  try {
    finished.get();
  } catch (const std::future_error&) {
  }
}

}  // namespace host
