// The updater: built from the application's updater settings, it asks the update server for its
// manifest, fetches a package and verifies its minisign signature, and writes a verified package
// into a fresh private folder and starts it. Its network calls block; the update operations run
// them off the runtime's threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/value.hpp"
#include "updates/minisign.hpp"
#include "updates/updates.hpp"

namespace quillet::updates {

// The manifest's entry for this system under "platforms".
#ifdef _WIN32
inline constexpr std::string_view kPlatformKey = "windows-x86_64";
#else
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#endif
inline constexpr std::string_view kPackagePathPrefix = "/releases/";
inline constexpr std::uint64_t kMaxPackageSize = 536'870'912;
inline constexpr std::chrono::milliseconds kCheckTimeout = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds kReadTimeout = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kDownloadTimeout = std::chrono::seconds(3600);
// The name of the installer in its private folder; nothing the server sends names a path.
// Windows starts and shows a program by its extension.
#ifdef _WIN32
inline constexpr std::string_view kInstallerFileName = "quillet-installer.exe";
#else
inline constexpr std::string_view kInstallerFileName = "quillet-installer";
#endif

struct Updater {
  std::string endpoint;
  std::string package_host;  // the endpoint's host
  minisign::PublicKey public_key;
  std::optional<std::filesystem::path> ca_file;
  base::Clock* clock = nullptr;
  std::chrono::milliseconds timeout = kCheckTimeout;
  std::chrono::milliseconds read_timeout = kReadTimeout;
};

// From the "updater" member of the plugin settings: an https endpoint and a readable key.
tl::expected<Updater, std::string> make_updater(const json::Object& plugin_config, const UpdateServices& services);

// What the manifest announces when it offers a newer version.
struct Offer {
  UpdateHandle handle;  // version, notes, url, signature and key; size and time-out not yet set
  json::Value manifest;
};

// None when the server has no newer version than `current_version`; an error for any failure
// of the request or a manifest that cannot be read.
tl::expected<std::optional<Offer>, std::string> fetch_offer(const Updater& updater, std::string_view current_version);

// The program's own rules on what a manifest announces.
bool valid_package_url(std::string_view url, std::string_view package_host);
std::optional<std::uint64_t> announced_size(const json::Value& manifest);

// Fetches the package of `handle`; `on_chunk` sees each chunk's length and answers false to
// stop. Answers the bytes once the body is complete and verified against the handle's key.
tl::expected<std::string, std::string> fetch_package(const UpdateHandle& handle, const UpdateServices& services,
                                                     const std::function<bool(std::string_view)>& on_chunk);

// The arguments an installer gets for an install mode ("passive": unattended, progress only).
std::vector<std::string> installer_arguments(std::string_view install_mode);

// Verifies `package` again, writes it into a fresh folder private to the user under the
// installer root, verifies what was written, and only then gives it its name and starts it.
tl::expected<void, std::string> start_verified_installer(const UpdateHandle& handle, const std::string& package,
                                                         const UpdateServices& services,
                                                         std::string_view install_mode);

}  // namespace quillet::updates
