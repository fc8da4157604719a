// File requests of the main web view: files that reach the main page as file objects (dropped
// on it, say) come back as one web message whose text names the request and whose additional
// objects are the files. Only messages of the application's own origin are taken; the answer
// is one "file-input" event with the request's id and the intake's result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "files/intake.hpp"
#include "json/value.hpp"

namespace quillet::files {

inline constexpr std::string_view kFileInputEvent = "file-input";
inline constexpr std::string_view kFileRequestKind = "quillet-files";
inline constexpr std::string_view kNoLocalFilesText = "无法取得本地文件；不接收目录、虚拟附件或网页链接";
inline constexpr std::size_t kRequestIdBytes = 36;

// One web message as the web view hands it over.
struct WebMessage {
  std::optional<std::string> json;    // the message as JSON text; none when it cannot be had
  std::optional<std::string> source;  // the sender document's address
  // The additional objects, each a file's local path or none for an object that is no file;
  // none when the message offers no additional objects at all.
  std::optional<std::vector<std::optional<std::string>>> objects;
};

struct FileRequest {
  std::string request;
  tl::expected<std::vector<std::string>, std::string> paths;
  bool reference_only = false;
};

// The request a message makes, or none for a message to ignore (not JSON, another kind, a
// request id that is not 36 bytes, a sender of another origin).
std::optional<FileRequest> read_file_request(const WebMessage& message, std::string_view app_origin);

// The files of the message: 1 to 64 objects, each a file with a local path.
tl::expected<std::vector<std::string>, std::string> message_file_paths(const WebMessage& message);

// {"request": id, "result": {"Ok": intake} or {"Err": text}}, every object in key order.
json::Value file_input_payload(std::string_view request, const tl::expected<LocalFileIntake, std::string>& result);

}  // namespace quillet::files
