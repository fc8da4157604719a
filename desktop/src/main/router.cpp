// Routing one call: name check, then for async commands a future on the runtime (on its
// blocking pool for bodies registered there) and for sync and inline ones the same steps at
// once on the UI thread: arguments, window gate, update guard (async only), body, answer.
#include "main/router.hpp"

#include <array>
#include <utility>

#include "main/command_call.hpp"

namespace quillet {

using commands::CommandRow;
using commands::Guard;
using commands::Kind;
using router::Handler;

// Takes a call from the framework to its handler and sees that it is answered through its
// resolver. handle_invoke looks the name up, moves the call into a Call and picks the path by the
// row's kind: run_sync finishes before it returns, while run_async is spawned and answers later.
// Both find their handler in one table indexed like kCommands, and both reject with this text when
// the handler has no reader of their kind.
std::string not_built_text(std::string_view command) {
  std::string text = "not built yet: ";
  text.append(command);
  return text;
}

namespace router {

const Handler& handler_at(std::size_t index) {
  // Built on the first call and kept for the life of the program, which is why run_async may hold
  // a reference to an entry across suspensions.
  static const auto table = [] {
    std::array<Handler, commands::kCommands.size()> out{};
    for (const auto registrations : {storage_registrations(), update_registrations(), agent_registrations(),
                                     island_registrations(), system_registrations(), organization_registrations(),
                                     search_registrations(),
                                     file_registrations(), preview_registrations(), link_registrations(),
                                     clipboard_registrations(), clipboard_window_registrations(),
                                     appearance_registrations(), shell_registrations(), lab_registrations()}) {
      // A slot that no list fills keeps its empty handler; if two lists fill the same one, the
      // later list wins.
      for (const Registration& r : registrations) out[r.index] = r.handler;
    }
    return out;
  }();
  return table[index];
}

}  // namespace router

namespace {

bool needs_guard(const CommandRow& row, const Handler& handler) {
  // A row marked Guard::body leaves the guard to its body, so the router steps in only while that
  // handler is not built.
  return row.guard == Guard::router || (row.guard == Guard::body && !handler.built);
}

// The Call is taken by value so that the coroutine frame owns it after handle_invoke has returned.
asio::awaitable<void> run_async(Call call, const Handler& handler) {
  if (handler.read_async == nullptr) {
    call.invoke.resolver.reject(not_built_text(call.row->name));
    co_return;
  }
  // Arguments come before the gate, so a malformed call from a refused window gets the argument
  // error.
  auto body = handler.read_async(call.invoke);
  if (!body) {
    call.invoke.resolver.reject(std::move(body.error()));
    co_return;
  }
  if (!call.row->admits(call.window())) {
    call.invoke.resolver.reject(std::string(call.row->gate.refusal));
    co_return;
  }
  if (needs_guard(*call.row, handler)) {
    auto permit = co_await updates::guard_update_in_progress(call.app);
    if (!permit) {
      call.invoke.resolver.reject(std::move(permit.error()));
      co_return;
    }
    call.permit.emplace(std::move(*permit));
  }
  auto work = (*body)(call);
  Response response = co_await std::move(work);
  // Released before the answer goes out, so a caller that reacts at once does not run into this
  // call's own permit.
  call.permit.reset();
  call.invoke.resolver.respond(std::move(response));
}

void run_sync(Call& call, const Handler& handler) {
  if (handler.read_sync == nullptr) {
    call.invoke.resolver.reject(not_built_text(call.row->name));
    return;
  }
  auto body = handler.read_sync(call.invoke);
  if (!body) {
    call.invoke.resolver.reject(std::move(body.error()));
    return;
  }
  if (!call.row->admits(call.window())) {
    call.invoke.resolver.reject(std::string(call.row->gate.refusal));
    return;
  }
  call.invoke.resolver.respond((*body)(call));
}

}  // namespace

bool handle_invoke(const framework::AppHandle& app, framework::Invoke& invoke) {
  const std::string& name = invoke.command;
  if (name.size() < commands::kShortestName || name.size() > commands::kLongestName) return false;
  const std::size_t index = commands::command_index(name);
  // An index equal to the table's size means not found, and must be tested before the row is read.
  if (index == commands::kCommands.size() || !commands::kCommands[index].routed()) return false;
  const CommandRow* row = &commands::kCommands[index];
  const Handler& handler = router::handler_at(index);

  // The earlier false returns leave the invoke whole for the caller to reject. After this move,
  // name refers to a moved-from string and must not be read.
  Call call{app, std::move(invoke), row, nullptr, std::nullopt};
  if (row->kind == Kind::async) {
    call.runtime = app.state<Runtime>();
    if (handler.on_pool) {
      // Fetched in its own statement because the spawn moves call, and argument evaluation order
      // is not fixed.
      const auto executor = call.runtime->blocking();
      asio::co_spawn(executor, run_async(std::move(call), handler), asio::detached);
    } else {
      const auto executor = call.runtime->executor();
      asio::co_spawn(executor, run_async(std::move(call), handler), asio::detached);
    }
  } else {
    run_sync(call, handler);
  }
  // True means the call was taken on; an async one may still be unanswered.
  return true;
}

}  // namespace quillet
