// What the agent host reaches of the rest of the desktop program: the shell's data root and
// profile, the storage's readiness, the update guard, the image intake gate, the blocking pool,
// the blocking bodies of icon import, file intake, image export and attachment resolution, and
// the wake-up of a suspended main page. Setup registers one AgentServices beside
// quillet::agent_host::Agent as managed state once the notes storage is open, and gives it the
// storage's part when it is made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

#include "agent_host/agent_state.hpp"
#include "agent/records/operation.hpp"
#include "base/asio.hpp"
#include "base/rw_gate.hpp"
#include "base/semaphore.hpp"
#include "framework/app.hpp"
#include "json/value.hpp"
#include "platform/local_socket.hpp"
#include "platform/runtime_profile.hpp"

namespace quillet::agent_host {

// Of the shell's quillet::Host.
struct HostFacts {
  std::filesystem::path data_root;
  platform::RuntimeProfile profile = platform::RuntimeProfile::production;
};

// The icon library entry an agent icon import saved.
struct IconImport {
  std::string icon_id;
  std::string name;
  std::uint64_t frames = 0;
  std::uint64_t poster = 0;
};

using UpdateGuard = base::FairRwGate::ReadPermit;

// What the host reads and does through the notes storage. Every part is a constructor argument,
// so that no services exist without them. The bodies run on the blocking pool; a body that
// throws is answered with the exception's text.
struct StorageBodies {
  using Ready = std::function<bool()>;
  using ImportIcon = std::function<tl::expected<IconImport, std::string>(const agent::op::ImportIcon&)>;
  using IntakeFiles = std::function<tl::expected<json::Value, std::string>(const agent::op::Attach&)>;
  using ExportImage = std::function<tl::expected<json::Object, std::string>(const std::string& asset)>;
  using ResolveAttachments = std::function<tl::expected<json::Array, std::string>(json::Array items)>;

  StorageBodies(Ready ready, ImportIcon import_icon, IntakeFiles intake_files, ExportImage export_image,
                ResolveAttachments resolve_attachments)
      : ready(std::move(ready)),
        import_icon(std::move(import_icon)),
        intake_files(std::move(intake_files)),
        export_image(std::move(export_image)),
        resolve_attachments(std::move(resolve_attachments)) {}

  // Whether the notes storage holds an open store (hello's storageReady).
  Ready ready;
  ImportIcon import_icon;
  // The file intake of an attach: its {nodes, files} as JSON, handed to the page unchanged.
  IntakeFiles intake_files;
  // The readable copy of an image asset: members set on the page's answer.
  ExportImage export_image;
  // The page's attachment items with their file references resolved.
  ResolveAttachments resolve_attachments;
};

class AgentServices {
 public:
  // `blocking` is the runtime's blocking pool; every body runs there, never on a worker.
  AgentServices(HostFacts host, asio::any_io_executor blocking, StorageBodies storage);
  AgentServices(const AgentServices&) = delete;
  AgentServices& operator=(const AgentServices&) = delete;

  HostFacts host;
  asio::any_io_executor blocking;
  // Pipe naming and peer checks.
  const platform::IdentitySource* identity = &platform::system_identity();

  StorageBodies storage;
  // The updater's installing flag.
  std::function<bool()> update_installing;
  // guard_update_in_progress: a read permit held for the length of a blocking body, or the
  // updater's refusal text.
  std::function<asio::awaitable<tl::expected<UpdateGuard, std::string>>()> guard_update;
  // The process-wide image intake gate (one permit). Must outlive every operation.
  base::Semaphore* intake_gate;

  // On the UI thread before each delivery: resumes a suspended main page.
  std::function<tl::expected<void, std::string>()> wake_main_page;
};

// What a connection task or an operation run works with; cheap to copy.
struct HostContext {
  framework::AppHandle app;
  std::shared_ptr<Agent> agent;
  std::shared_ptr<AgentServices> services;
};

// The agent and its services from the application's managed state.
tl::expected<HostContext, std::string> host_context(const framework::AppHandle& app);

}  // namespace quillet::agent_host
