#include "shell/commands/dispatcher.hpp"

#include <exception>
#include <unordered_map>

#include "ai/inference/registry.hpp"
#include "host/call_bodies.hpp"
#include "host/task_pool.hpp"
#include "shell/persist/database.hpp"
#include "workspace/devmode.hpp"
#include "workspace/mcp.hpp"

namespace shell::commands {

namespace {

std::shared_ptr<void> lookup_state(host::App& app, StateKind kind) {
  switch (kind) {
    case StateKind::App:
      return std::shared_ptr<void>(&app, [](void*) {});
    case StateKind::AppDb:
      return app.state<shell::persist::AppDb>();  // registered by set-up
    case StateKind::DevMode:
      return app.state<workspace::DevMode>();
    case StateKind::McpState:
      return app.state<workspace::McpState>();
  }
  return nullptr;
}

std::variant<Args, std::string> read(host::App& app, const CommandSpec& spec, const host::Call& call) {
  auto args = read_args(spec.name, spec.params, call.args, [&app](StateKind k) { return lookup_state(app, k); });
  // Approvals are bound to the window that was asked.
  if (auto* done = std::get_if<Args>(&args)) done->set(Args::kCallerWindow, call.window);
  return args;
}

// Saves queued on the database's writer thread are finished before any other body uses the
// database, so it reads what every earlier call wrote.
void settle_writes(const CommandSpec& spec, const Args& args) {
  for (const Param& p : spec.params)
    if (p.is_state && p.state == StateKind::AppDb) {
      auto db = args.state<shell::persist::AppDb>(p.name);
      if (!db->writes.on_this_thread()) db->writes.drain();
    }
}

host::CommandResult run(host::App& app, const CommandSpec& spec, const host::Call& call) {
  auto args = read(app, spec, call);
  if (auto* error = std::get_if<std::string>(&args)) return host::CommandResult::failure(*error);
  settle_writes(spec, std::get<Args>(args));
  return spec.body(app, std::get<Args>(args));
}

// A synchronous body that answers later and takes the database runs on the database's
// writer thread (workspace saves and loads), where it keeps its place among the saves.
bool runs_on_writer(const CommandSpec& spec) {
  if (spec.task || spec.async == nullptr) return false;
  for (const Param& p : spec.params)
    if (p.is_state && p.state == StateKind::AppDb) return true;
  return false;
}

// Reads the arguments and starts the body that answers later.
void start(host::App& app, const CommandSpec& spec, const host::Call& call, host::Reply reply) {
  auto args = read(app, spec, call);
  if (auto* error = std::get_if<std::string>(&args)) {
    reply(host::CommandResult::failure(*error));
  } else {
    spec.async(app, std::get<Args>(args), std::move(reply));
  }
}

}  // namespace

const CommandSpec* find_command(const std::string& name) {
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string, const CommandSpec*>();
    for (const auto& spec : command_table()) map->emplace(spec.name, &spec);
    return map;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

bool InvokeHandler::runs_as_task(const std::string& name) const {
  const CommandSpec* spec = find_command(name);
  return spec != nullptr && spec->built() && spec->task;
}

bool InvokeHandler::receives_texts_itself(const std::string& name) const {
  const CommandSpec* spec = find_command(name);
  return spec != nullptr && spec->built() && runs_on_writer(*spec);
}

const char* InvokeHandler::lane(const std::string& name) const {
  const CommandSpec* spec = find_command(name);
  return spec != nullptr && spec->built() ? spec->lane : nullptr;
}

bool InvokeHandler::handle(host::App& app, const host::Call& call, host::Reply reply) {
  const CommandSpec* spec = find_command(call.cmd);
  if (spec == nullptr || !spec->built()) return false;
  if (!spec->task) {
    if (spec->async == nullptr) {
      reply(run(app, *spec, call));
      return true;
    }
    // A save whose text is still on its way takes its place on the writer thread now and
    // waits for the text there: later calls that use the database wait for it as for any
    // earlier save, and the others are not held up by its text.
    auto db = app.state<shell::persist::AppDb>();
    if (!call.bodies.empty() && db != nullptr && runs_on_writer(*spec)) {
      db->writes.post([&app, spec, call = host::Call(call), reply]() mutable {
        try {
          if (auto error = host::call_bodies::receive(call)) {
            reply(host::CommandResult::failure(*error));
            return;
          }
          start(app, *spec, call, reply);
        } catch (const std::exception& e) {
          reply(host::CommandResult::failure("The command " + call.cmd + " failed: " + e.what()));
        }
      });
      return true;
    }
    if (!call.bodies.empty()) {
      host::Call whole = call;
      if (auto error = host::call_bodies::receive(whole)) {
        reply(host::CommandResult::failure(*error));
        return true;
      }
      start(app, *spec, whole, std::move(reply));
      return true;
    }
    // Started here in call order; the body hands its work on and answers when it ends.
    start(app, *spec, call, std::move(reply));
    return true;
  }
  // The task reads its arguments itself, with the same readers and texts.
  host::spawn_task([&app, spec, call, reply = std::move(reply)] {
    try {
      if (spec->async != nullptr) {
        auto args = read(app, *spec, call);
        if (auto* error = std::get_if<std::string>(&args)) {
          reply(host::CommandResult::failure(*error));
        } else {
          spec->async(app, std::get<Args>(args), reply);
        }
        return;
      }
      reply(run(app, *spec, call));
    } catch (const std::exception& e) {
      reply(host::CommandResult::failure("The command " + call.cmd + " failed: " + e.what()));
    }
  });
  return true;
}

std::shared_ptr<host::CommandHandler> invoke_handler() { return std::make_shared<InvokeHandler>(); }

}  // namespace shell::commands
