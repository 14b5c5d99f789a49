#pragma once
// The dispatcher of the program's own 86 commands: exact, byte-wise names; arguments read
// in declared order; synchronous bodies on the command thread, task bodies on the pool;
// exactly one reply per call.

#include <memory>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "commands/args.hpp"

namespace shell::commands {

// The argument readers and reply records are the command kit one floor down.
using namespace ::commands;

using Body = host::CommandResult (*)(host::App& app, const Args& args);
// A body that answers later: it starts its work (for example a request on the HTTP engine,
// or a save on the database's writer thread) and calls `reply` exactly once when that work
// ends, so no pool worker, and for a synchronous command not the command thread, waits.
using AsyncBody = void (*)(host::App& app, const Args& args, host::Reply reply);

struct CommandSpec {
  const char* name;
  bool task;                  // runs as a task on the pool
  std::vector<Param> params;  // reading order, shared states included
  const char* reply;          // what the reply holds
  const char* module;         // the module that owns the body
  Body body;                  // null until the body lands; then the command answers as unknown
  AsyncBody async = nullptr;  // for commands that answer later instead of returning
  const char* lane = nullptr; // a synchronous body that can take long runs in a lane of its own
  bool built() const { return body != nullptr || async != nullptr; }
};

// The table of all 86 commands.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(const std::string& name);

class InvokeHandler : public host::CommandHandler {
 public:
  bool runs_as_task(const std::string& name) const override;
  bool receives_texts_itself(const std::string& name) const override;
  const char* lane(const std::string& name) const override;
  bool handle(host::App& app, const host::Call& call, host::Reply reply) override;
};

std::shared_ptr<host::CommandHandler> invoke_handler();

}  // namespace shell::commands
