// File references over the file system (canonical path, file kind, file system type) and the
// file_refs and page_file_refs tables.
#include "storage/files.hpp"

#include <cstdint>

#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "storage/columns.hpp"
#include "storage/document.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::storage {

namespace {

std::string_view last_component(std::string_view path) {
  // Windows paths part at either slash; elsewhere a backslash is a letter of a name.
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

tl::expected<std::string, std::string> stored_ref_id(OpenStore& store, std::string_view path_key) {
  auto select = QUILLET_TRY(store.connection.prepare("SELECT ref_id FROM file_refs WHERE path_key = ?1"));
  QUILLET_TRY(select.bind(1, path_key));
  if (!QUILLET_TRY(select.step())) return base::fail(kNoRowsText);
  return column_as<std::string>(select, 0, "ref_id");
}

}  // namespace

std::string file_ref_key(std::string_view canonical_path) {
  if (!platform::file_names_ignore_case) return std::string(canonical_path);
  // Where names ignore case two spellings of one path are one reference; the search's own
  // lower-casing, so the key is the same text on every system. A canonical path is UTF-8.
  auto lower = unicode_lower(canonical_path);
  return lower ? std::move(*lower) : std::string(canonical_path);
}

std::string file_ref_id(std::string_view canonical_path) { return base::sha256_hex(file_ref_key(canonical_path)); }

tl::expected<std::string, std::string> validate_local_file(std::string_view path) {
  if (!base::is_valid_utf8(path)) return base::fail(kFilePathUnreadableText);
  if (path.empty() || path.find('\0') != std::string_view::npos || !platform::path_from_utf8(path).is_absolute()) {
    return base::fail(kLocalFilesOnlyText);
  }
  auto canonical = platform::canonical_path(platform::path_from_utf8(path));
  if (!canonical) return base::fail(kFileUnavailableText);
  std::string resolved = platform::path_to_utf8(*canonical);
  if (!base::is_valid_utf8(resolved)) return base::fail(kFilePathUnreadableText);
  // The canonical path holds no links, so its own status is the file's. (The path itself, not
  // its UTF-8 text: a path made from a narrow string reads the system's code page on Windows.)
  auto status = platform::status_no_follow(*canonical);
  if (!status || !status->exists()) return base::fail(kFileUnavailableText);
  if (!status->is_regular_file()) return base::fail(kNotRegularLocalFileText);
  switch (platform::file_system_location(*canonical)) {
    case platform::FileSystemLocation::local: return resolved;
    case platform::FileSystemLocation::network: return base::fail(kNotRegularLocalFileText);
    case platform::FileSystemLocation::unknown: return base::fail(kFileUnavailableText);
  }
  return base::fail(kFileUnavailableText);
}

tl::expected<FileRefInfo, std::string> register_file_ref(OpenStore& store, std::string_view path) {
  std::string canonical = QUILLET_TRY(validate_local_file(path));
  const std::string_view name = last_component(canonical);
  if (name.empty()) return base::fail(kFileNameUnreadableText);
  const std::string key = file_ref_key(canonical);

  auto upsert = QUILLET_TRY(store.connection.prepare(
      "INSERT INTO file_refs (ref_id, path, path_key, name) VALUES (?1, ?2, ?3, ?4)"
      " ON CONFLICT (path_key) DO UPDATE SET path = excluded.path, name = excluded.name"));
  QUILLET_TRY(upsert.bind(1, file_ref_id(canonical)));
  QUILLET_TRY(upsert.bind(2, canonical));
  QUILLET_TRY(upsert.bind(3, key));
  QUILLET_TRY(upsert.bind(4, name));
  QUILLET_TRY(upsert.run());

  // The id the row holds, which a refreshed row keeps.
  std::string ref_id = QUILLET_TRY(stored_ref_id(store, key));
  return FileRefInfo{std::move(ref_id), std::string(name), std::move(canonical), true};
}

tl::expected<FileRefInfo, std::string> read_file_ref(OpenStore& store, std::string_view ref_id) {
  if (!is_digest_text(ref_id)) return base::fail(kInvalidFileRefText);
  FileRefInfo info;
  {
    auto select = store.connection.prepare("SELECT name, path FROM file_refs WHERE ref_id = ?1");
    if (!select || !select->bind(1, ref_id)) return base::fail(kFileRefMissingText);
    auto row = select->step();
    if (!row || !*row) return base::fail(kFileRefMissingText);
    auto columns = read_row<std::string, std::string>(*select, {"name", "path"});
    if (!columns) return base::fail(kFileRefMissingText);
    auto& [name, path] = *columns;
    info = FileRefInfo{std::string(ref_id), std::move(name), std::move(path), false};
  }
  info.available = validate_local_file(info.path).has_value();
  return info;
}

tl::expected<bool, std::string> is_file_ref_used(OpenStore& store, std::string_view ref_id) {
  auto select = QUILLET_TRY(store.connection.prepare("SELECT EXISTS (SELECT 1 FROM page_file_refs WHERE ref_id = ?1)"));
  QUILLET_TRY(select.bind(1, ref_id));
  return QUILLET_TRY(select.step()) && select.column_int64(0) != 0;
}

tl::expected<std::map<std::string, std::string>, std::string> list_page_file_refs(OpenStore& store,
                                                                                  std::string_view page_id) {
  auto select = QUILLET_TRY(store.statements.prepare(store.connection,
      "SELECT f.ref_id, f.name FROM page_file_refs AS r JOIN file_refs AS f ON f.ref_id = r.ref_id"
      " WHERE r.page_id = ?1 ORDER BY f.ref_id"));
  QUILLET_TRY(select->bind(1, page_id));
  std::map<std::string, std::string> files;
  while (QUILLET_TRY(select->step())) {
    auto [ref_id, name] = QUILLET_TRY(read_row<std::string, std::string>(*select, {"ref_id", "name"}));
    files.emplace(std::move(ref_id), std::move(name));
  }
  return files;
}

}  // namespace quillet::storage
