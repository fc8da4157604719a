// The updater's manifest request, package download and verification, and the installer's
// private copy.
#include "updates/updater.hpp"

#include <algorithm>
#include <compare>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "context/app_context.hpp"
#include "json/codec.hpp"
#include "platform/files.hpp"
#include "platform/https.hpp"

namespace quillet::updates {
namespace {

namespace fs = std::filesystem;

// fetch_offer stops reading once the body would pass this many bytes. 1 << 20 is 1,048,576, and a
// body of exactly that size is still accepted.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// A missing member and a member of another type both come back as empty text, so the caller leaves
// the refusal to whatever parser it hands the text to. The result is a view, not a copy: use it
// while the object lives.
std::string_view string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Precedence of two pre-release texts (both non-empty): identifier by identifier, numbers
// numerically and before words, a shorter list first when it is a prefix.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  for (;;) {
    const auto a_end = a.find('.');
    const auto b_end = b.find('.');
    // When no dot is left, a_end is npos and substr takes the rest of the text, so the last
    // identifier needs no case of its own.
    const std::string_view x = a.substr(0, a_end);
    const std::string_view y = b.substr(0, b_end);
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    std::strong_ordering order = std::strong_ordering::equal;
    if (xn && yn) {
      // Both are digits only, so the longer one is the larger number and equal lengths compare as
      // text. "9" against "10" is settled by size, 1 before 2. Nothing is converted, so a long
      // number cannot overflow; the rule relies on there being no leading zeros.
      order = x.size() != y.size() ? x.size() <=> y.size() : x <=> y;
    } else if (xn != yn) {
      order = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = x <=> y;
    }
    if (order != 0) return order;
    // The identifiers compared so far are equal. "alpha" against "alpha.1" stops here with a_end
    // at npos and b_end at 5, which gives less.
    if (a_end == std::string_view::npos || b_end == std::string_view::npos) {
      return (a_end == std::string_view::npos) == (b_end == std::string_view::npos)
                 ? std::strong_ordering::equal
                 : (a_end == std::string_view::npos ? std::strong_ordering::less : std::strong_ordering::greater);
    }
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

// Strictly newer: equal versions give false, so the running version is not offered to itself.
bool newer(const context::SemVer& offered, const context::SemVer& running) {
  const auto core = std::tie(offered.major, offered.minor, offered.patch) <=>
                    std::tie(running.major, running.minor, running.patch);
  if (core != 0) return core > 0;
  // With equal numbers a release ranks above its pre-releases: 1.2.0 is newer than 1.2.0-rc.1, and
  // not the other way round. Past this line both texts are non-empty, as compare_pre requires.
  if (offered.pre.empty() || running.pre.empty()) return offered.pre.empty() && !running.pre.empty();
  return compare_pre(offered.pre, running.pre) > 0;
}

}  // namespace

// Fails at the first unusable setting, so an Updater that is returned has an https endpoint and a
// key that could be read. Only the first endpoint counts; later entries are not looked at.
tl::expected<Updater, std::string> make_updater(const json::Object& plugin_config, const UpdateServices& services) {
  const json::Value* settings = plugin_config.find("updater");
  if (!settings || !settings->is_object()) return base::fail("no updater settings");
  const json::Value* endpoints = settings->find("endpoints");
  if (!endpoints || !endpoints->is_array() || endpoints->as_array().empty() ||
      !endpoints->as_array().front().is_string()) {
    return base::fail("no update endpoint");
  }
  Updater updater;
  const auto endpoint = platform::parse_url(endpoints->as_array().front().as_string());
  if (!endpoint || endpoint->scheme != "https") return base::fail("the update endpoint is not https");
  updater.endpoint = endpoint->url;
  updater.package_host = endpoint->host;
  updater.public_key = QUILLET_TRY(minisign::read_public_key_setting(string_member(*settings, "pubkey")));
  updater.ca_file = services.ca_file;
  updater.clock = services.clock;
  return updater;
}

// nullopt means there is nothing to install: status 204, an empty body with a 2xx status, or a
// version that is not newer. The package URL is copied as the manifest gives it and the size is
// not read here; valid_package_url and announced_size hold those rules.
tl::expected<std::optional<Offer>, std::string> fetch_offer(const Updater& updater, std::string_view current_version) {
  platform::HttpsRequest request;
  request.url = updater.endpoint;
  request.ca_file = updater.ca_file;
  request.total_timeout = updater.timeout;
  request.read_timeout = updater.read_timeout;
  request.clock = updater.clock;
  // A manifest is a few hundred bytes; a server that sends more is not one to read.
  std::string body;
  auto response = QUILLET_TRY(platform::https_get(request, [&body](std::string_view chunk) {
    // Tested before appending, so body never grows past the limit, even by one chunk.
    if (body.size() + chunk.size() > kMaxManifestBytes) return false;
    body.append(chunk);
    return true;
  }));
  response.body = std::move(body);
  if (response.status == 204) return std::nullopt;
  if (response.status < 200 || response.status > 299) return base::fail("unsuccessful status");
  if (response.body.empty()) return std::nullopt;

  auto manifest = QUILLET_TRY(json::parse(response.body));
  if (!manifest.is_object()) return base::fail("the manifest is not an object");
  const auto offered = QUILLET_TRY(context::parse_semver(string_member(manifest, "version")));
  const auto running = QUILLET_TRY(context::parse_semver(current_version));
  if (!newer(offered, running)) return std::nullopt;

  Offer offer;
  // Kept as the manifest spells it, since this text is what minisign::verify is later given as the
  // version.
  offer.handle.version = manifest.find("version")->as_string();
  // Absent and null notes are both fine and leave the handle's notes as they are; any other value
  // that is not text fails the whole offer.
  if (const json::Value* notes = manifest.find("notes"); notes && !notes->is_null()) {
    if (!notes->is_string()) return base::fail("notes are not text");
    offer.handle.notes = notes->as_string();
  }
  const json::Value* platforms = manifest.find("platforms");
  const json::Value* entry = platforms ? platforms->find(kPlatformKey) : nullptr;
  if (!entry || !entry->is_object()) return base::fail("no package for this system");
  offer.handle.url = std::string(string_member(*entry, "url"));
  const auto signature_file = QUILLET_TRY(minisign::decode_base64(string_member(*entry, "signature")));
  // The result is dropped. The call makes an unreadable signature fail now and not after the
  // download; the handle keeps the text, which is read again before each verification.
  QUILLET_TRY(minisign::read_signature(signature_file));
  offer.handle.signature = signature_file;
  offer.handle.public_key = updater.public_key;
  offer.manifest = std::move(manifest);
  return offer;
}

// Works on the parsed parts, so package_host must be spelled as parse_url spells a host. The port
// is not compared.
bool valid_package_url(std::string_view url, std::string_view package_host) {
  const auto parts = platform::parse_url(url);
  return parts && parts->scheme == "https" && parts->host == package_host && parts->path.starts_with(kPackagePathPrefix);
}

std::optional<std::uint64_t> announced_size(const json::Value& manifest) {
  const json::Value* size = manifest.find("size");
  if (!size || !size->is_u64()) return std::nullopt;
  const std::uint64_t bytes = size->as_u64();
  if (bytes < 1 || bytes > kMaxPackageSize) return std::nullopt;
  return bytes;
}

// Returns the package only after a 2xx status and a signature that fits both the bytes and the
// version.
tl::expected<std::string, std::string> fetch_package(const UpdateHandle& handle, const UpdateServices& services,
                                                     const std::function<bool(std::string_view)>& on_chunk) {
  const auto signature = QUILLET_TRY(minisign::read_signature(handle.signature));
  platform::HttpsRequest request;
  request.url = handle.url;
  request.ca_file = services.ca_file;
  request.total_timeout = handle.download_timeout;
  request.read_timeout = kReadTimeout;
  request.clock = services.clock;
  // One buffer of the announced size, so a large package is not copied as it grows.
  std::string package;
  package.reserve(static_cast<std::size_t>(std::min(handle.size, kMaxPackageSize)));
  const auto response = QUILLET_TRY(platform::https_get(request, [&](std::string_view chunk) {
    // The caller sees each chunk before it is stored and ends the download by returning false. The
    // reservation above does not limit what may arrive, so a size limit or a cancel belongs in
    // on_chunk.
    if (!on_chunk(chunk)) return false;
    package.append(chunk);
    return true;
  }));
  if (response.status < 200 || response.status > 299) return base::fail("unsuccessful status");
  if (!minisign::verify(handle.public_key, signature, package, handle.version)) return base::fail("bad signature");
  return package;
}

std::vector<std::string> installer_arguments(std::string_view install_mode) {
  if (install_mode == "passive") return {"--passive"};
  return {};
}

// The order is the point: verify the bytes in memory, make the private folder, write and verify
// the file, then start it. A failure at any step returns before the start.
tl::expected<void, std::string> start_verified_installer(const UpdateHandle& handle, const std::string& package,
                                                         const UpdateServices& services,
                                                         std::string_view install_mode) {
  const auto signature = QUILLET_TRY(minisign::read_signature(handle.signature));
  if (!minisign::verify(handle.public_key, signature, package, handle.version)) return base::fail("bad signature");
  QUILLET_TRY(platform::create_private_folder(services.installer_root));
  const fs::path folder = QUILLET_TRY(platform::create_temporary_folder_in(services.installer_root, "install-"));
  const fs::path installer = folder / kInstallerFileName;
  platform::AtomicWriteOptions options;
  options.executable = true;
  // What runs is what is on disk: read it back and verify that, not the bytes in memory.
  options.check_before_rename = [&](const fs::path& written) -> tl::expected<void, std::string> {
    const auto bytes = QUILLET_TRY(platform::read_file(written));
    if (!minisign::verify(handle.public_key, signature, bytes, handle.version)) return base::fail("bad signature");
    return {};
  };
  // The check above runs on the written file before it gets its final name, so a file that does
  // not verify never appears as the installer.
  QUILLET_TRY(platform::write_file_atomic(installer, package, options));
  return services.start_installer(installer, installer_arguments(install_mode));
}

}  // namespace quillet::updates
