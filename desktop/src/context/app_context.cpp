// Assembling the application context from the constants of the build and the update settings.
#include "context/app_context.hpp"

#include <charconv>

#include "base/try.hpp"
#include "base/version.hpp"
#include "context/build_settings.hpp"
#include "commands/command_table.hpp"

namespace quillet::context {

namespace {

// Accepts "0" and "10" but not "", "01" or "+1". Length is not limited here, so a number too large
// for 64 bits passes and is caught later by from_chars in parse_semver.
bool is_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks dot-separated parts made of ASCII letters, digits and hyphens, each at least one
// character long. Used for both the pre-release and the build text of a version.
bool is_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // The bound is <= so that a trailing dot is noticed. For "rc." the second round starts at 3,
  // equal to the size, finds an empty part and fails; for "rc.1" start moves to 5, past the size
  // of 4, and the loop ends.
  while (start <= s.size()) {
    auto end = s.find('.', start);
    if (end == std::string_view::npos) end = s.size();
    const auto part = s.substr(start, end - start);
    if (part.empty()) return false;
    for (const char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

// connect-src of both policies: the page's own origin, blobs, and the bridge.
std::string policy(std::string_view bridge_origin, bool development) {
  std::string ws_origin = "ws://";
  const auto scheme_end = bridge_origin.find("://");
  ws_origin.append(scheme_end == std::string_view::npos ? bridge_origin : bridge_origin.substr(scheme_end + 3));
  std::string connect = "'self' blob: " + std::string(bridge_origin) + " " + ws_origin;
  // The development server's two origins widen connect-src alone; the other directives are the
  // same in both policies.
  if (development) {
    connect.append(" ").append(kDevServerHttpOrigin).append(" ").append(kDevServerWsOrigin);
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         "connect-src " +
         connect + "; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

}  // namespace

// Splits from the right-hand parts inward: build text, then pre-release text, then the three
// numbers. Any malformed part yields the same error, which quotes the full input.
tl::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto invalid = [&] { return tl::unexpected("invalid version: " + std::string(text)); };
  SemVer out;
  std::string_view core = text;
  // The build text has to come off before the hyphen search, since it may contain hyphens itself:
  // in "1.2.3+a-b" the hyphen would otherwise be taken for the start of a pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    out.build = std::string(core.substr(plus + 1));
    if (!is_identifiers(out.build)) return invalid();
    core = core.substr(0, plus);
  }
  // Cutting at the first hyphen leaves later ones in the pre-release text, so "1.2.3-rc-1" gives
  // "rc-1".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    out.pre = std::string(core.substr(dash + 1));
    if (!is_identifiers(out.pre)) return invalid();
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    const auto number = i < 2 ? core.substr(0, dot) : core;
    if (!is_number(number)) return invalid();
    // Digits were checked above, so what this can still reject is a value that doesn't fit in 64
    // bits.
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (ec != std::errc() || end != number.data() + number.size()) return invalid();
    if (i < 2) core = core.substr(dot + 1);
  }
  return out;
}

std::string production_policy(std::string_view bridge_origin) { return policy(bridge_origin, false); }
std::string development_policy(std::string_view bridge_origin) { return policy(bridge_origin, true); }

// Combines the build's constants with optional overrides for the server and the public key. The
// signed-version requirement and the install mode can't be overridden through the lookup.
UpdaterSettings updater_settings(const SettingLookup& setting) {
  const auto value = [&setting](std::string_view name, std::string_view built) {
    // An absent lookup, a missing setting and an empty string all fall back to the built-in value,
    // so a blank override can't clear the server or the key.
    auto given = setting ? setting(std::string(name)) : std::nullopt;
    return given && !given->empty() ? std::move(*given) : std::string(built);
  };
  UpdaterSettings s;
  // The path is appended to whichever server was chosen, so an override names the server without
  // the path.
  s.endpoints.push_back(value(kUpdateServerSetting, build::kUpdateServer) + std::string(kUpdatePath));
  s.pubkey = value(kUpdatePublicKeySetting, build::kUpdatePublicKey);
  s.require_signed_version = true;
  s.install_mode = std::string(kInstallMode);
  return s;
}

// Turns the updater settings into the JSON the framework receives as plugin configuration, nested
// under the plugin's name. The key spelling is part of that format and differs from the struct's
// field names.
json::Object plugin_settings(const SettingLookup& setting) {
  const auto s = updater_settings(setting);
  json::Array endpoints;
  for (const auto& e : s.endpoints) endpoints.emplace_back(e);
  return json::Object{{"updater", json::Object{{"endpoints", std::move(endpoints)},
                                               {"pubkey", s.pubkey},
                                               {"requireSignedVersion", s.require_signed_version},
                                               {"windows", json::Object{{"installMode", s.install_mode}}}}}};
}

std::optional<framework::Bytes> load_default_window_icon() {
  // This build carries no icon resource: windows show the system's default.
  return std::nullopt;
}

// Steps that can fail come first, so an error returns before a context exists. Assets are taken as
// a shared pointer and moved in, and the setting lookup is used during the call but not stored.
tl::expected<AppContext, std::string> build_app_context(std::shared_ptr<const framework::WebAssetTable> assets,
                                                        std::string_view bridge_origin, const SettingLookup& setting) {
  auto version = QUILLET_TRY(parse_semver(base::app_version));
  if (!kDevServerUrl.starts_with("http://")) return base::fail("invalid development server URL");
  auto authority = QUILLET_TRY(commands::build_permission_authority());

  AppContext context;
  context.framework.product_name = std::string(kProductName);
  context.framework.version = std::string(base::app_version);
  context.framework.identifier = std::string(kIdentifier);
  // Moved into a shared pointer to const, so holders can share the authority but can't change its
  // grants through it.
  context.framework.authority = std::make_shared<const framework::PermissionAuthority>(std::move(authority));
  context.framework.plugin_config = plugin_settings(setting);
  // The framework is given the production policy as its default; the development one is kept
  // beside it in the context as a separate field.
  context.framework.security_policy = production_policy(bridge_origin);
  context.framework.assets = std::move(assets);
  context.package = {std::string(kProductName), std::move(version), std::string(kPackageName), {}, {}};
  context.development_policy = development_policy(bridge_origin);
  context.dev_server_url = std::string(kDevServerUrl);
  context.dist_folder = std::string(kDistFolder);
  context.bundle = {{"icons/icon.ico", "icons/icon.png"}, {"binaries/quillet-cli"}};
  context.default_window_icon = load_default_window_icon();
  return context;
}

}  // namespace quillet::context
