#pragma once
// The command thread: runs set-up first, then every synchronous command body and every
// plugin-command body, one at a time, in the order the calls arrived. The same queue serves
// the database's writer thread (AppDb), which runs workspace saves in the order posted.

#include <functional>
#include <memory>
#include <thread>

namespace host {

class CommandThread {
 public:
  CommandThread();
  // Stops taking jobs and detaches: a running body may be waiting on a UI thread that
  // has already ended, so it is never joined.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void post(std::function<void()> job);
  // Returns once every job posted before this call has run (at once when none is waiting
  // or the queue has stopped). Never called from this thread, which would wait for itself.
  void drain();
  bool on_this_thread() const { return std::this_thread::get_id() == id_; }

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::thread::id id_;
};

}  // namespace host
