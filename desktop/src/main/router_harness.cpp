// The in-process command path for the router's tests.
#include "main/router_harness.hpp"

#include <gtest/gtest.h>

#include "base/version.hpp"
#include "json/value.hpp"
#include "commands/command_table.hpp"
#include "main/host.hpp"
#include "main/router.hpp"

namespace quillet::test_support {

using framework::Response;

// Runs a real application in the test process, with handle_invoke as its command handler and its
// event loop on a thread of its own. A call is built by make_call around a promise that its
// resolver fulfils, and wait reads the answer with a time limit. Calls go either through the app's
// own invoke or straight to handle_invoke on the UI thread. Update events gather in a list shared
// between threads under a mutex.
RouterHarness::RouterHarness(std::shared_ptr<storage::Storage> storage, base::Clock& clock, json::Object plugin_config)
    : updates_(updates::load_update_state(notes_.root())), runtime_(std::make_shared<Runtime>(2, 2)) {
  auto authority = commands::build_permission_authority();
  EXPECT_TRUE(authority) << authority.error();
  framework::Context context;
  context.product_name = "Quillet";
  context.version = std::string(base::app_version);
  context.identifier = "app.quillet.desktop";
  context.authority = std::make_shared<const framework::PermissionAuthority>(std::move(authority).value());
  context.plugin_config = std::move(plugin_config);

  // Fulfilled by the setup callback; the constructor waits for it at the end, so no test can send
  // a call before setup has run.
  std::promise<void> started;
  auto running = started.get_future();
  auto built = framework::Builder(std::move(context), clock)
                   .invoke_handler(&quillet::handle_invoke)
                   .on_exit_requested([this](const framework::AppHandle&, framework::ExitRequest& request) {
                     // Exit requests are turned down until the destructor sets closing_, so the
                     // loop outlives anything a test does to its windows.
                     if (!closing_.load()) request.prevent_exit();
                   })
                   .setup([&started](const framework::AppHandle&) -> tl::expected<void, std::string> {
                     started.set_value();
                     return {};
                   })
                   .build();
  EXPECT_TRUE(built) << built.error();
  app_.emplace(std::move(built).value());
  const auto app = app_->handle();
  app.set_app_origin(std::string(kAppOrigin));
  // The notes store is owned by the fixture; the state only points at it.
  if (!storage) storage = std::shared_ptr<storage::Storage>(std::shared_ptr<void>(), &notes_.storage());
  // All state is managed before the UI thread starts, since handle_invoke fetches the Runtime from
  // it for async commands.
  app.manage(std::move(storage));
  app.manage(updates_);
  app.manage(runtime_);
  app.manage(std::make_shared<Host>(notes_.root(), clock.steady_now(), false, RuntimeProfile::production));
  app.events().listen_native(std::string(updates::kStateEvent), framework::EventTarget::any(),
                             [this](const framework::EventMessage& m) {
                               // The list is also emptied by take_update_events on the test's
                               // thread, hence the lock.
                               std::lock_guard lock(events_mutex_);
                               events_.push_back(m.payload);
                             });
  ui_ = std::thread([this] { (void)app_->run(); });
  running.wait();
}

RouterHarness::~RouterHarness() {
  // The flag must be set first: otherwise the exit would be prevented and the join would never
  // end. The runtime is stopped only after the UI thread, which spawns work on it, has finished.
  closing_.store(true);
  app_->handle().exit(0);
  ui_.join();
  runtime_->stop();
}

framework::Invoke RouterHarness::make_call(std::string_view window, std::string_view origin, std::string_view name,
                                           Body body, std::shared_ptr<std::promise<Response>> answer) {
  framework::Invoke call;
  call.command = std::string(name);
  call.window = std::string(window);
  call.origin = std::string(origin);
  // A text body is parsed as JSON, and one that does not parse fails the test but still goes on as
  // a default value; bytes are passed as they are.
  if (auto* text = std::get_if<std::string>(&body)) {
    auto value = json::parse(*text);
    EXPECT_TRUE(value) << *text;
    call.body = value ? std::move(*value) : json::Value();
  } else {
    call.body = std::move(std::get<framework::Bytes>(body));
  }
  // The promise is shared because the callback may run on another thread after the caller has
  // given up waiting. A second answer would make set_value throw.
  call.resolver = framework::Resolver(call.command, [answer](Response r) { answer->set_value(std::move(r)); });
  return call;
}

Response RouterHarness::wait(std::future<Response>& answer, std::chrono::seconds limit) {
  // Checked before get(), which would block without limit on a call that is never answered.
  if (answer.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return Response::error("<no answer>");
  }
  return answer.get();
}

Response RouterHarness::invoke_from(std::string_view window, std::string_view origin, std::string_view name,
                                    Body body) {
  auto answer = std::make_shared<std::promise<Response>>();
  auto result = answer->get_future();
  // The only path here where the test chooses the origin; the direct ones use kAppOrigin.
  app_->handle().invoke(make_call(window, origin, name, std::move(body), answer));
  return wait(result);
}

std::future<Response> RouterHarness::start_direct(std::string_view window, std::string_view name, Body body) {
  auto answer = std::make_shared<std::promise<Response>>();
  auto result = answer->get_future();
  // Held by a shared pointer because the posted lambda runs after this function may have returned.
  auto call = std::make_shared<framework::Invoke>(make_call(window, kAppOrigin, name, std::move(body), answer));
  const auto app = app_->handle();
  const auto posted = app.run_on_main_thread([app, call] {
    // A false result leaves the call unmoved, so its resolver can still be used to reject it.
    if (!quillet::handle_invoke(app, *call)) call->resolver.reject(framework::command_not_found(call->command));
  });
  EXPECT_TRUE(posted);
  return result;
}

Response RouterHarness::invoke_direct(std::string_view window, std::string_view name, Body body) {
  auto answer = start_direct(window, name, std::move(body));
  return wait(answer);
}

RouterHarness::Routed RouterHarness::route_only(std::string_view window, std::string_view name, Body body) {
  auto answer = std::make_shared<std::promise<Response>>();
  auto result = answer->get_future();
  auto call = make_call(window, kAppOrigin, name, std::move(body), answer);
  const auto app = app_->handle();
  // Captures locals by reference, which works because call hands back the lambda's result and so
  // waits for it to run.
  auto routed = app.ui_thread().call([app, &call, &result] {
    Routed r;
    r.handled = quillet::handle_invoke(app, call);
    // A zero wait only polls: a synchronous command has its answer by now, while an async one
    // usually has not.
    r.answered_at_once = result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return r;
  });
  EXPECT_TRUE(routed);
  // Lets an async command finish before the test goes on. An unhandled call has nobody to answer
  // it, so waiting would only run into the limit.
  if (routed->handled) (void)wait(result);
  return routed.value_or(Routed{});
}

std::vector<std::string> RouterHarness::take_update_events() {
  std::lock_guard lock(events_mutex_);
  // Hands the events over and leaves the list empty, so an event is returned once.
  return std::exchange(events_, {});
}

}  // namespace quillet::test_support
