#include "host/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace host {

namespace {

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;

  Pool() {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) n = 2;
    for (unsigned i = 0; i < n; ++i) {
      // Workers live as long as the process; the process ends without joining them.
      std::thread([this] {
        for (;;) {
          std::function<void()> task;
          {
            std::unique_lock lock(mu);
            cv.wait(lock, [this] { return !tasks.empty(); });
            task = std::move(tasks.front());
            tasks.pop_front();
          }
          task();
        }
      }).detach();
    }
  }
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: detached workers hold it
  return *p;
}

}  // namespace

void spawn_task(std::function<void()> task) {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    p.tasks.push_back(std::move(task));
  }
  p.cv.notify_one();
}

}  // namespace host
