// File references: a local file is checked and registered by its canonical path without being
// copied, read back with a fresh availability check, and looked up for pages. The reference key
// is the canonical path as it is where paths are case-sensitive (two files whose names differ
// only in letter case are two references), lower-cased where they are not (Windows: two
// spellings of one path are one reference); the id is the SHA-256 of that key; file_ref_id is
// the one place that computes it. The `refId`s of a document are collected by the page writer
// (collect_file_ref_ids in storage/save.hpp).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/record.hpp"
#include "storage/open_store.hpp"

namespace quillet::storage {

inline constexpr std::string_view kFilePathUnreadableText = "文件路径无法读取";
inline constexpr std::string_view kLocalFilesOnlyText = "仅接收本地磁盘上的普通文件";
inline constexpr std::string_view kFileUnavailableText = "文件不可用，请检查原文件";
inline constexpr std::string_view kNotRegularLocalFileText = "不接收文件夹、设备或网络文件";
inline constexpr std::string_view kFileNameUnreadableText = "文件名无法读取";
inline constexpr std::string_view kFileRefMissingText = "文件引用不存在";

struct FileRefInfo {
  std::string ref_id;
  std::string name;
  std::string path;
  bool available = false;

  friend bool operator==(const FileRefInfo&, const FileRefInfo&) = default;
};

inline auto json_form(json::Tag<FileRefInfo>) {
  return json::record<FileRefInfo>("FileRefInfo",
                                   json::member("refId", &FileRefInfo::ref_id),
                                   json::member("name", &FileRefInfo::name),
                                   json::member("path", &FileRefInfo::path),
                                   json::member("available", &FileRefInfo::available));
}

// The key of a canonical path: the path itself, letter case kept; lower-cased (the full Unicode
// mapping) where file names ignore case.
std::string file_ref_key(std::string_view canonical_path);
// The reference id of a canonical path: 64 lower-case hex digits of the SHA-256 of its key.
std::string file_ref_id(std::string_view canonical_path);

// The canonical path of a regular file on a local file system, or the refusal: the path must
// be UTF-8, absolute and without NUL; it must resolve (links followed) to a regular file, not a
// folder, device or file on a network file system (NFS, SMB/CIFS, AFS, Coda, NCP, 9P, Ceph).
// Touches the file system only.
tl::expected<std::string, std::string> validate_local_file(std::string_view path);

// Registers the file, or refreshes the path and name of its existing row; `available` is true.
tl::expected<FileRefInfo, std::string> register_file_ref(OpenStore& store, std::string_view path);

// The stored reference, `available` telling whether it is still a regular local file.
tl::expected<FileRefInfo, std::string> read_file_ref(OpenStore& store, std::string_view ref_id);

// Whether any page refers to the reference.
tl::expected<bool, std::string> is_file_ref_used(OpenStore& store, std::string_view ref_id);

// The page's references: ref id -> file name, by ascending ref id.
tl::expected<std::map<std::string, std::string>, std::string> list_page_file_refs(OpenStore& store,
                                                                                  std::string_view page_id);

}  // namespace quillet::storage
