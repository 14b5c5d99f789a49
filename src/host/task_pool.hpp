#pragma once
// The pool that runs asynchronous command bodies: one worker per logical processor,
// started at first use.

#include <functional>

namespace host {

void spawn_task(std::function<void()> task);

}  // namespace host
