// The steps of the setup hook.
#include "main/setup.hpp"

#include <memory>
#include <string>
#include <utility>

#include "agent_host/host_services.hpp"
#include "agent_host/pipe_server.hpp"
#include "agent_live/storage_bodies.hpp"
#include "appearance/icon_import.hpp"
#include "base/try.hpp"
#include "clipboard/window_session.hpp"
#include "files/intake.hpp"
#include "image/intake_gate.hpp"
#include "island/lifecycle.hpp"
#include "island/lifecycle_start.hpp"
#include "island/presentation.hpp"
#include "links/prompt_session.hpp"
#include "liquid/material_binding.hpp"
#include "main/clipboard_service.hpp"
#include "main/host.hpp"
#include "main/link_commands.hpp"
#include "material/host.hpp"
#include "material/session.hpp"
#include "main/organization_commands.hpp"
#include "main/runtime.hpp"
#include "main/window_opener.hpp"
#include "organization/maintenance.hpp"
#include "preview/preview.hpp"
#include "search_window/search_window.hpp"
#include "storage/search.hpp"
#include "storage/storage.hpp"
#include "main/preview_commands.hpp"
#include "main/search_commands.hpp"
#include "main/system_commands.hpp"
#include "system_entry/system_entry.hpp"
#include "updates/operations.hpp"
#include "updates/updates.hpp"

namespace quillet {

agent_host::StorageBodies agent_storage_bodies(const std::shared_ptr<storage::Storage>& storage) {
  const std::weak_ptr<storage::Storage> weak = storage;
  return agent_host::StorageBodies(
      [weak] {
        const auto held = weak.lock();
        return held && held->is_ready();
      },
      [weak](const agent::op::ImportIcon& icon) -> tl::expected<agent_host::IconImport, std::string> {
        const auto held = weak.lock();
        if (!held) return base::fail(storage::kStorageUnavailableText);
        const LibraryEntry entry = QUILLET_TRY(held->run([&icon](storage::OpenStore& store) {
          return appearance::import_icon_for_agent(store, icon.path, icon.name, icon.poster);
        }));
        return agent_host::IconImport{entry.id, entry.name, entry.delays.size(), entry.poster};
      },
      [weak](const agent::op::Attach& attach) -> tl::expected<json::Value, std::string> {
        const auto held = weak.lock();
        if (!held) return base::fail(storage::kStorageUnavailableText);
        auto intake = QUILLET_TRY(files::choose_files_blocking(*held, attach.paths, attach.reference_only));
        return files::intake_value(intake);
      },
      [weak](const std::string& asset) -> tl::expected<json::Object, std::string> {
        const auto held = weak.lock();
        if (!held) return base::fail(storage::kStorageUnavailableText);
        return quillet::agent_live::export_agent_image_blocking(*held, asset);
      },
      [weak](json::Array items) -> tl::expected<json::Array, std::string> {
        const auto held = weak.lock();
        if (!held) return base::fail(storage::kStorageUnavailableText);
        return quillet::agent_live::describe_agent_attachments_blocking(*held, std::move(items));
      });
}

namespace {

// Made once the storage is registered, so that the host never runs without its storage part.
void manage_agent_services(const framework::AppHandle& app, const std::shared_ptr<storage::Storage>& storage) {
  const auto host = app.state<Host>();
  auto services = std::make_shared<agent_host::AgentServices>(agent_host::HostFacts{host->data_root, host->profile},
                                                              app.state<Runtime>()->blocking(),
                                                              agent_storage_bodies(storage));
  // A page frozen while the island is hidden is resumed before a request is delivered to it.
  services->wake_main_page = island::lifecycle_waker(island::lifecycle_of(app));
  const std::weak_ptr<updates::Updates> weak = app.state<updates::Updates>();
  services->update_installing = [weak] {
    const auto held = weak.lock();
    return held && (held->install_pending() || held->installing());
  };
  services->guard_update = [weak]() -> asio::awaitable<tl::expected<agent_host::UpdateGuard, std::string>> {
    auto held = weak.lock();
    if (!held) co_return base::fail(updates::kInstallingText);
    auto guarding = updates::guard_update_in_progress(std::move(held));
    auto permit = co_await std::move(guarding);
    co_return permit;
  };
  services->intake_gate = &image::image_intake_gate();
  (void)app.manage(std::move(services));
}

}  // namespace

tl::expected<void, std::string> setup_application(const framework::AppHandle& app) {
  const std::filesystem::path data_root = app.state<Host>()->data_root;
  const RunMode mode = app.state<Host>()->mode;

  // Before any window exists, so no command can reach a storage that is not registered yet.
  storage::OpenHooks hooks;
  hooks.run_maintenance = [](storage::OpenStore& store, std::int64_t now) -> tl::expected<void, std::string> {
    QUILLET_TRY(organizer::run_storage_maintenance(store, now, true));
    return {};
  };
  auto opened = std::make_shared<storage::Storage>(mode.notes_database() ? storage::open_notes_database(data_root, hooks)
                                                                         : storage::Storage::lab_substitute());
  (void)app.manage(std::move(opened));
  manage_agent_services(app, app.state<storage::Storage>());

  // The island's frames set the main web view's rasterization scale through the opener's step,
  // and take their material from the material host, which draws liquid with the liquid-glass
  // renderer.
  auto presentation = island::default_presentation_services();
  presentation.configure_webview_settings = &configure_webview_settings;
  material::install_material_host(app, presentation);
  liquid::install_liquid_renderer(app);
  island::set_presentation_services(app, std::move(presentation));
  material::MaterialPorts ports;
  ports.reset_preview_state = [app] {
    preview::reset_preview_material_state(app.try_state<preview::Preview>().get());
  };
  ports.search_session = [app]() -> std::optional<std::uint64_t> {
    const auto state = app.try_state<search_window::SearchWindow>();
    if (!state || !state->visible()) return std::nullopt;
    return search_window::current_search_session(*state);
  };
  ports.clipboard_session = [app] { return clipboard_history::window::current_clipboard_session(app); };
  material::material_host(app)->set_ports(std::move(ports));

  if (mode.island_lifecycle) {
    // The lifecycle looks at every motion action first; it starts on the main page's "ready".
    auto host = std::make_shared<island::MotionHost>();
    host->start_lifecycle = [product = mode.notes_database()](const framework::AppHandle& app,
                                                            const framework::Window& window,
                                                            const MotionAction& action) {
      return island::lifecycle_verdict(app, window, action, product);
    };
    // The host is managed state too, so it holds the prompt weakly.
    host->present_pending_link_prompt = [weak = std::weak_ptr(link_prompt(app))] {
      if (const auto prompt = weak.lock()) links::withdraw_link_prompt(*prompt);
    };
    if (mode.notes_database()) {
      host->start_link_prompt_service = [app](const framework::Window& main) { start_link_prompt_service(app, main); };
      host->start_clipboard_service = [app] { return start_clipboard_service(app); };
      host->clipboard_update = [app] { handle_clipboard_update(app); };
    }
    (void)app.manage(std::move(host));
  }

  install_system_entry_seams(app);
  install_organizer_seams(app);
  install_search_window_seams(app);
  install_clipboard_window_seams(app);
  install_preview_seams(app);
  auto main = QUILLET_TRY(open_app_window(app, "main", "appearance"));

  const auto runtime = app.state<Runtime>();
  asio::co_spawn(runtime->executor(), updates::run_automatic_update_check(app, app.state<updates::Updates>()),
                 asio::detached);
  // The lab shells run no pipe server, so the agent client cannot reach a lab copy.
  if (mode.notes_database()) {
    asio::co_spawn(runtime->executor(), quillet::agent_host::run_agent_pipe_server(app), asio::detached);
    // After the window and the pipe server: the search index is read on a thread of its own,
    // and only its start takes the storage lock.
    asio::post(runtime->blocking(), [storage = app.state<storage::Storage>()] {
      (void)storage->run([](storage::OpenStore& store) { return storage::start_search_index_build(store); });
    });
  }
  return {};
}

}  // namespace quillet
