// Start-up in order: environment, data root, logs folder, agent host lock, application context
// on its own thread, plugins, managed state, hooks, run, and the report of a failed run.
#include "main/startup.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "agent/pipe.hpp"
#include "agent/protocol.hpp"
#include "agent_host/agent_state.hpp"
#include "automation/control.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "clipboard/clipboard_history.hpp"
#include "clipboard/derived.hpp"
#include "context/app_context.hpp"
#include "island/island.hpp"
#include "island/lifecycle.hpp"
#include "links/prompt_session.hpp"
#include "main/host.hpp"
#include "main/registry_values.hpp"
#include "main/router.hpp"
#include "main/runtime.hpp"
#include "main/setup.hpp"
#include "main/run_mode.hpp"
#include "main/single_instance.hpp"
#include "main/termination.hpp"
#include "main/web_views.hpp"
#include "main/window_events.hpp"
#include "main/window_opener.hpp"
#include "organization/organizer.hpp"
#include "platform/choice.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/lock_file.hpp"
#include "platform/process.hpp"
#include "platform/runtime_profile.hpp"
#include "platform/thread.hpp"
#include "preview/preview.hpp"
#include "search_window/search_window.hpp"
#include "system_entry/system_entry.hpp"
#include "updates/updates.hpp"

namespace quillet {
namespace {

constexpr std::string_view kRemovedVariables[] = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                                  "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER", "WEBVIEW2_USER_DATA_FOLDER"};

struct Fatal {
  std::string message;
};

struct Prepared {
  RuntimeProfile profile = RuntimeProfile::production;
  std::filesystem::path data_root;
  std::optional<platform::LockFile> agent_host_lock;
  // The control socket an automation run was handed, taken before any program is started.
  std::optional<platform::Descriptor> control;
};

// Steps 1 to 6. An int is the exit status of a run that ends here without an error.
std::variant<Prepared, Fatal, int> prepare_process(const RunMode& mode) {
  for (const auto name : kRemovedVariables) {
    if (auto removed = platform::unset_environment(std::string(name)); !removed) return Fatal{removed.error()};
  }
  std::optional<std::string> test_run_id = platform::get_environment("QUILLET_TEST_RUN_ID");
  if (test_run_id && !base::is_valid_utf8(*test_run_id)) test_run_id.reset();

  const auto local = platform::local_app_data();
  if (!local) return Fatal{local.error()};
  const RuntimeProfile profile = platform::build_runtime_profile(test_run_id);
  auto root = platform::resolve_profile_data_root(*local, profile, test_run_id);
  if (!root) return Fatal{"Invalid runtime profile: " + root.error()};
  // Nothing is written to the data root before this folder exists.
  if (auto made = platform::create_folders(*root / "logs"); !made) {
    return Fatal{"Cannot create application data directory: " + made.error()};
  }

  Prepared prepared{profile, std::move(*root), std::nullopt, std::nullopt};
  if (profile == RuntimeProfile::automation) prepared.control = automation::Control::inherited_socket();
  auto lock = agent::open_lock_file(prepared.data_root, kAgentHostLockName);
  if (lock) {
    prepared.agent_host_lock.emplace(std::move(*lock));
  } else if (mode.started_by_agent) {
    // The agent client started a copy while one runs: that one serves the pipe.
    return 0;
  }
  return prepared;
}

// The application context, built on a thread with a stack of its own.
std::variant<context::AppContext, Fatal> generate_context(std::string_view bridge_origin) {
  std::optional<tl::expected<context::AppContext, std::string>> built;
  auto ran = platform::run_on_thread_with_stack(kContextThreadStack, "quillet-context", [&]() noexcept {
    try {
      built.emplace(context::build_app_context(context::embedded_web_assets(), bridge_origin, platform::get_environment));
    } catch (const std::exception& e) {
      built.emplace(base::fail(e.what()));
    } catch (...) {
      built.emplace(base::fail("unknown failure"));
    }
  });
  if (!ran) return Fatal{"unable to create thread with 8MiB stack"};
  if (!built || !*built) {
    const std::string why = built ? built->error() : "no result";
    return Fatal{"the generated application context panicked during creation: " + why};
  }
  return std::move(**built);
}

void write_startup_error(const std::filesystem::path& data_root, const std::string& text) {
  (void)platform::write_file_atomic(data_root / "logs" / kStartupErrorFileName, text);
}

int fail_run(const std::filesystem::path& data_root, const std::string& text) {
  write_startup_error(data_root, text);
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kStartupFailedPrefix.size()), kStartupFailedPrefix.data(),
               text.c_str());
  return kExitRunFailed;
}

int fatal(const Fatal& failure) {
  std::fprintf(stderr, "%s\n", failure.message.c_str());
  return kExitFatal;
}

// The plugins, managed state and hooks of the program. `before_setup` runs first in the setup
// hook, once the plugins let the run go on (a later start has ended it by then); `running` once
// setup has succeeded.
tl::expected<framework::App, std::string> assemble(context::AppContext context, RuntimeProfile profile,
                                                   const std::filesystem::path& data_root,
                                                   const std::vector<std::string>& arguments, const RunMode& mode,
                                                   const std::shared_ptr<Runtime>& runtime,
                                                   framework::SetupHook before_setup, std::function<void()> running) {
  context.framework.identifier = std::string(context::kIdentifier);
  framework::Builder builder(std::move(context.framework));

  LaterStart start{arguments, {}};
  std::error_code no_cwd;
  start.working_directory = std::filesystem::current_path(no_cwd).string();
  auto socket = instance_socket_path(data_root, profile);
  if (socket) {
    builder.plugin(single_instance_plugin(std::move(*socket), std::move(start), runtime->executor(),
                                          &handle_second_instance));
  } else {
    // Without a socket this copy cannot tell whether it is the first; it runs as if it were.
    builder.plugin(framework::Plugin{"single-instance", nullptr, nullptr});
  }
  builder.plugin(system_entry::global_shortcut_plugin())
      .plugin(system_entry::updater_plugin())
      .plugin(system_entry::autostart_plugin({"--autostart"}));

  // The commands' runtime first: every async command and background task runs on it.
  builder.manage(runtime);
  // Before the services whose wake of the main page reaches it.
  const auto lifecycle = std::make_shared<island::Lifecycle>();
  builder.manage(lifecycle);
  builder.manage(std::make_shared<system_entry::Service>(default_system_bindings()));
  auto updates = updates::load_update_state(data_root);
  auto& update_services = updates->services();
  update_services.stop_clipboard = &clipboard_history::shutdown_clipboard_service;
  update_services.release_clipboard = &clipboard_history::release_clipboard_hold;
  update_services.wake_main_webview = island::lifecycle_waker(lifecycle);
  // The agent's services come with the storage, in setup.
  builder.manage(std::make_shared<quillet::agent_host::Agent>(agent::new_instance_id()));
  manage_window_services(builder, mode);
  builder.manage(std::move(updates));
  const auto started_at = base::system_clock().steady_now();
  const bool fresh_start = decide_fresh_start(data_root, mode);
  builder.manage(std::make_shared<Host>(data_root, started_at, fresh_start, profile, mode));

  builder
      .setup([before_setup = std::move(before_setup), running = std::move(running)](
                 const framework::AppHandle& app) -> tl::expected<void, std::string> {
        QUILLET_TRY(before_setup(app));
        QUILLET_TRY(setup_application(app));
        running();
        return {};
      })
      .on_window_event(&handle_window_event)
      .invoke_handler(&handle_invoke);
  return builder.build();
}

}  // namespace

void manage_window_services(framework::Builder& builder, const RunMode& mode) {
  builder.manage(std::make_shared<clipboard_history::Service>());
  builder.manage(std::make_shared<island::Island>(island::IslandSwitches{mode.island_shell, mode.island_motion}));
  builder.manage(std::make_shared<preview::Preview>());
  builder.manage(std::make_shared<organizer::Organizer>());
  builder.manage(std::make_shared<search_window::SearchWindow>());
  builder.manage(std::make_shared<clipboard_history::window::ClipboardWindow>());
  builder.manage(std::make_shared<island::motion::Motion>());
  builder.manage(std::make_shared<island::Lifecycle>());
  builder.manage(std::make_shared<links::LinkPrompt>());
  builder.manage(std::make_shared<WebViewRecords>());
}

void handle_second_instance(const framework::AppHandle& app, const std::vector<std::string>& arguments,
                            const std::string&) {
  if (has_agent_start_argument(arguments)) return;
  system_entry::run_system_action(app, "reveal");
}

int run_desktop_program(std::vector<std::string> arguments) {
  // Before anything reaches a window, the clipboard or the registry. A system clipboard that
  // offers a picture only as JPEG, WebP or BMP has it decoded as the history decodes pictures.
  platform::set_picture_to_png(clipboard_history::picture_as_png);
  platform::choose_facilities();
  platform::ignore_broken_pipe_signal();
  const RunMode mode = parse_run_mode(arguments);

  auto prepared_or = prepare_process(mode);
  if (const auto* failure = std::get_if<Fatal>(&prepared_or)) return fatal(*failure);
  if (const auto* status = std::get_if<int>(&prepared_or)) return *status;
  Prepared prepared = std::move(std::get<Prepared>(prepared_or));
  const std::filesystem::path& data_root = prepared.data_root;
  // A broken values file leaves the defaults; the program still runs, and keeps its changes
  // out of the file rather than write over what it could not read.
  if (const auto config = platform::user_config_folder()) {
    const auto file = *config / kRegistryFileName;
    if (auto loaded = load_registry_values(platform::system_registry(), file); !loaded) {
      std::fprintf(stderr, "registry values ignored: %s\n", loaded.error().c_str());
    } else {
      platform::system_registry().set_store(registry_values_store(file));
    }
  }

  // The pages' origin is the bridge's, which the context's policy names.
  auto views = WebViews::open(data_root);
  if (!views) return fail_run(data_root, views.error());
  auto context = generate_context((*views)->origin());
  if (const auto* failure = std::get_if<Fatal>(&context)) return fatal(*failure);

  // The pages and termination requests come up only in a run that goes on past its plugins,
  // so a later start hands over without starting a browser of its own.
  std::unique_ptr<platform::TerminationWatch> termination;
  std::unique_ptr<::quillet::automation::Control> control;
  if (prepared.control) control = std::make_unique<::quillet::automation::Control>(std::move(*prepared.control));
  WebViews* web_views = views->get();
  auto before_setup = [web_views, &termination, &control](const framework::AppHandle& app) -> tl::expected<void, std::string> {
    QUILLET_TRY(web_views->attach(app));
    termination = watch_termination(app);
    if (control) control->start(app);
    return {};
  };

  const auto runtime = std::make_shared<Runtime>();
  auto app = assemble(std::move(std::get<context::AppContext>(context)), prepared.profile, data_root, arguments, mode,
                      runtime, std::move(before_setup), [web_views] { web_views->announce(); });
  if (!app) {
    runtime->stop();
    return fail_run(data_root, app.error());
  }

  auto ran = app->run();

  termination.reset();
  control.reset();
  // Background tasks and pending commands go before the pages and the browser.
  runtime->stop();
  (*views)->stop();
  if (!ran) return fail_run(data_root, ran.error());
  if (prepared.agent_host_lock) prepared.agent_host_lock->release();
  return *ran;
}

}  // namespace quillet
