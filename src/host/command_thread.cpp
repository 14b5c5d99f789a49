#include "host/command_thread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace host {

struct CommandThread::Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
};

CommandThread::CommandThread() : queue_(std::make_shared<Queue>()) {
  std::thread worker([q = queue_] {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(q->mu);
        q->cv.wait(lock, [&] { return q->stopping || !q->jobs.empty(); });
        if (q->stopping) return;
        job = std::move(q->jobs.front());
        q->jobs.pop_front();
      }
      job();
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

}  // namespace host
