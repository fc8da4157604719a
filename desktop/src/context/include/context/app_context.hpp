// The application context: the one static record the framework needs before the program runs:
// identity, the pages' security policies, where the pages come from, bundle entries, plugin
// settings (the updater's), the permission authority, the embedded web files and the default
// window icon. Every value is a constant of the build, except the bridge's origin, chosen at
// start (a random loopback port), and the update server and key, settings whose defaults are the
// build's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "framework/app.hpp"
#include "framework/web_assets.hpp"
#include "json/value.hpp"

namespace quillet::context {

inline constexpr std::string_view kProductName = "Quillet";
inline constexpr std::string_view kIdentifier = "app.quillet.desktop";
inline constexpr std::string_view kPackageName = "quillet";
// Used only by development builds; a release build never contacts it.
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";
inline constexpr std::string_view kDevServerHttpOrigin = "http://127.0.0.1:1420";
inline constexpr std::string_view kDevServerWsOrigin = "ws://127.0.0.1:1420";
// The built web interface, relative to the configuration folder; the build embeds it.
inline constexpr std::string_view kDistFolder = "../dist";
inline constexpr std::string_view kUpdatePath = "/updates/stable.json";
inline constexpr std::string_view kInstallMode = "passive";
// The settings that replace the build's update server ("https://host[:port]") and update-signing
// key (the minisign public key file in standard base64): a test gives its own server and key.
inline constexpr std::string_view kUpdateServerSetting = "QUILLET_UPDATE_SERVER";
inline constexpr std::string_view kUpdatePublicKeySetting = "QUILLET_UPDATE_PUBKEY";

// A setting by name, from the program's environment; none when it is not set.
using SettingLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros.
tl::expected<SemVer, std::string> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string package_name;
  std::vector<std::string> authors;
  std::string description;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public key file
  // An update is accepted only when its signature names the version it was signed for and that
  // version equals the one the endpoint announced.
  bool require_signed_version = true;
  std::string install_mode;  // "passive": unattended, with only a progress bar
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
};

struct AppContext {
  // What the framework reads: identity, authority, plugin settings, the production policy and
  // the embedded web files.
  framework::Context framework;
  PackageInfo package;
  std::string development_policy;  // only while pages come from the development server
  std::string dev_server_url;
  std::string dist_folder;
  BundleSettings bundle;
  // PNG of the application icon; none when it could not be loaded (windows then show none).
  std::optional<framework::Bytes> default_window_icon;
};

// The nine directives of the pages' policy. connect-src names the bridge's http and ws origins
// (`bridge_origin` is "http://127.0.0.1:<port>"); the development policy adds the development
// server's http and ws origins after them.
std::string production_policy(std::string_view bridge_origin);
std::string development_policy(std::string_view bridge_origin);

// A setting that is not set, or set empty, leaves the build's value.
UpdaterSettings updater_settings(const SettingLookup& setting);
// One member per plugin with settings: {"updater": {"endpoints", "pubkey",
// "requireSignedVersion", "windows": {"installMode"}}}.
json::Object plugin_settings(const SettingLookup& setting);

// The application icon of this build, when it carries one.
std::optional<framework::Bytes> load_default_window_icon();

// Assembles the context. Fails only when a constant of the build does not parse or the grant
// tables are inconsistent: a fault of the build itself, which start-up treats as fatal.
tl::expected<AppContext, std::string> build_app_context(std::shared_ptr<const framework::WebAssetTable> assets,
                                                        std::string_view bridge_origin, const SettingLookup& setting);

// The web interface embedded by the build (a minimal page when it was not built).
std::shared_ptr<const framework::WebAssetTable> embedded_web_assets();

}  // namespace quillet::context
