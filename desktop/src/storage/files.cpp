// File references over the file system (canonical path, file kind, file system type) and the
// file_refs and page_file_refs tables.
#include "storage/files.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <array>
#include <cstdint>

#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "storage/columns.hpp"
#include "storage/document.hpp"
#include "storage/failures.hpp"

namespace quillet::storage {

namespace {

// File systems whose files live on another machine. FUSE is left out: most FUSE file systems
// on a desktop are local (NTFS, exFAT, archives), and the type does not tell them apart.
constexpr std::array<std::uint32_t, 10> kNetworkFileSystems = {
    NFS_SUPER_MAGIC,  SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC,  SMB2_SUPER_MAGIC, AFS_SUPER_MAGIC,
    AFS_FS_MAGIC,     CODA_SUPER_MAGIC, NCP_SUPER_MAGIC, V9FS_MAGIC,       CEPH_SUPER_MAGIC,
};

enum class Location { local, network, unknown };

Location file_system_location(const std::string& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return Location::unknown;
  const auto type = static_cast<std::uint32_t>(info.f_type);
  for (const std::uint32_t network : kNetworkFileSystems) {
    if (type == network) return Location::network;
  }
  return Location::local;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

tl::expected<std::string, std::string> stored_ref_id(OpenStore& store, std::string_view path_key) {
  auto select = store.connection.prepare("SELECT ref_id FROM file_refs WHERE path_key = ?1");
  if (!select) return fail(select);
  if (auto bound = select->bind(1, path_key); !bound) return fail(bound);
  auto row = select->step();
  if (!row) return fail(row);
  if (!*row) return refuse(kNoRowsText);
  auto ref_id = text_column(*select, 0, "ref_id");
  if (!ref_id) return fail(ref_id);
  return std::string(*ref_id);
}

}  // namespace

std::string file_ref_key(std::string_view canonical_path) { return std::string(canonical_path); }

std::string file_ref_id(std::string_view canonical_path) { return base::sha256_hex(file_ref_key(canonical_path)); }

tl::expected<std::string, std::string> validate_local_file(std::string_view path) {
  if (!base::is_valid_utf8(path)) return refuse(kFilePathUnreadableText);
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return refuse(kLocalFilesOnlyText);
  }
  auto canonical = platform::canonical_path(std::string(path));
  if (!canonical) return refuse(kFileUnavailableText);
  std::string resolved = canonical->string();
  if (!base::is_valid_utf8(resolved)) return refuse(kFilePathUnreadableText);
  // The canonical path holds no links, so its own status is the file's.
  auto status = platform::status_no_follow(resolved);
  if (!status || !status->exists()) return refuse(kFileUnavailableText);
  if (!status->is_regular_file()) return refuse(kNotRegularLocalFileText);
  switch (file_system_location(resolved)) {
    case Location::local: return resolved;
    case Location::network: return refuse(kNotRegularLocalFileText);
    case Location::unknown: return refuse(kFileUnavailableText);
  }
  return refuse(kFileUnavailableText);
}

tl::expected<FileRefInfo, std::string> register_file_ref(OpenStore& store, std::string_view path) {
  auto canonical = validate_local_file(path);
  if (!canonical) return fail(canonical);
  const std::string_view name = last_component(*canonical);
  if (name.empty()) return refuse(kFileNameUnreadableText);
  const std::string key = file_ref_key(*canonical);

  auto upsert = store.connection.prepare(
      "INSERT INTO file_refs (ref_id, path, path_key, name) VALUES (?1, ?2, ?3, ?4)"
      " ON CONFLICT (path_key) DO UPDATE SET path = excluded.path, name = excluded.name");
  if (!upsert) return fail(upsert);
  if (auto bound = upsert->bind(1, file_ref_id(*canonical)); !bound) return fail(bound);
  if (auto bound = upsert->bind(2, *canonical); !bound) return fail(bound);
  if (auto bound = upsert->bind(3, key); !bound) return fail(bound);
  if (auto bound = upsert->bind(4, name); !bound) return fail(bound);
  if (auto done = upsert->run(); !done) return fail(done);

  // The id the row holds, which a refreshed row keeps.
  auto ref_id = stored_ref_id(store, key);
  if (!ref_id) return fail(ref_id);
  return FileRefInfo{std::move(*ref_id), std::string(name), std::move(*canonical), true};
}

tl::expected<FileRefInfo, std::string> read_file_ref(OpenStore& store, std::string_view ref_id) {
  if (!is_digest_text(ref_id)) return refuse(kInvalidFileRefText);
  FileRefInfo info;
  {
    auto select = store.connection.prepare("SELECT name, path FROM file_refs WHERE ref_id = ?1");
    if (!select || !select->bind(1, ref_id)) return refuse(kFileRefMissingText);
    auto row = select->step();
    if (!row || !*row) return refuse(kFileRefMissingText);
    auto name = text_column(*select, 0, "name");
    auto path = text_column(*select, 1, "path");
    if (!name || !path) return refuse(kFileRefMissingText);
    info = FileRefInfo{std::string(ref_id), std::string(*name), std::string(*path), false};
  }
  info.available = validate_local_file(info.path).has_value();
  return info;
}

tl::expected<bool, std::string> is_file_ref_used(OpenStore& store, std::string_view ref_id) {
  auto select = store.connection.prepare("SELECT EXISTS (SELECT 1 FROM page_file_refs WHERE ref_id = ?1)");
  if (!select) return fail(select);
  if (auto bound = select->bind(1, ref_id); !bound) return fail(bound);
  auto row = select->step();
  if (!row) return fail(row);
  return *row && select->column_int64(0) != 0;
}

tl::expected<std::map<std::string, std::string>, std::string> list_page_file_refs(OpenStore& store,
                                                                                  std::string_view page_id) {
  auto select = store.statements.prepare(store.connection,
      "SELECT f.ref_id, f.name FROM page_file_refs AS r JOIN file_refs AS f ON f.ref_id = r.ref_id"
      " WHERE r.page_id = ?1 ORDER BY f.ref_id");
  if (!select) return fail(select);
  sql::Statement& statement = **select;
  if (auto bound = statement.bind(1, page_id); !bound) return fail(bound);
  std::map<std::string, std::string> files;
  for (;;) {
    auto row = statement.step();
    if (!row) return fail(row);
    if (!*row) return files;
    auto ref_id = text_column(statement, 0, "ref_id");
    if (!ref_id) return fail(ref_id);
    auto name = text_column(statement, 1, "name");
    if (!name) return fail(name);
    files.emplace(std::string(*ref_id), std::string(*name));
  }
}

}  // namespace quillet::storage
