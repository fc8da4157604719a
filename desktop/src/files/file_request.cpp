// Reading file requests of the main web view and the payload of their answer.
#include "files/file_request.hpp"

#include "base/try.hpp"
#include "json/codec.hpp"
#include "links/web_link.hpp"

namespace quillet::files {

// One object without a path refuses the whole list, so a caller never gets part of the files.
tl::expected<std::vector<std::string>, std::string> message_file_paths(const WebMessage& message) {
  const auto fail = [] { return base::fail(kNoLocalFilesText); };
  if (!message.objects || message.objects->empty() || message.objects->size() > kMaxIntakePaths) return fail();
  std::vector<std::string> paths;
  for (const auto& object : *message.objects) {
    if (!object) return fail();
    paths.push_back(*object);
  }
  return paths;
}

std::optional<FileRequest> read_file_request(const WebMessage& message, std::string_view app_origin) {
  if (!message.json) return std::nullopt;
  auto value = json::parse(*message.json);
  // Unwraps one level only. Text that does not parse becomes a default value, which the object
  // check below turns away.
  if (!value) return std::nullopt;
  // A message may also be the JSON text of the object.
  if (value->is_string()) value = json::parse(value->as_string()).value_or(json::Value());
  if (!value->is_object()) return std::nullopt;
  const json::Value* kind = value->find("kind");
  const json::Value* request = value->find("request");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != kFileRequestKind) return std::nullopt;
  // The id's length is checked in bytes, not its characters.
  if (request == nullptr || !request->is_string() || request->as_string().size() != kRequestIdBytes) return std::nullopt;
  // A message without a known sender is ignored like one from another origin.
  if (!message.source || !links::is_app_origin(*message.source, app_origin)) return std::nullopt;
  const json::Value* reference_only = value->find("referenceOnly");
  // Unusable paths do not drop the request: their error travels in `paths`, so the page that asked
  // can still be answered. Only a JSON true sets the flag; the string "true" or a missing member
  // leaves it false.
  return FileRequest{request->as_string(), message_file_paths(message),
                     reference_only != nullptr && reference_only->is_bool() && reference_only->as_bool()};
}

// Exactly one of "Ok" and "Err" is present, and the id is given back unchanged so the page can
// match the answer to its request.
json::Value file_input_payload(std::string_view request, const tl::expected<LocalFileIntake, std::string>& result) {
  json::Object outcome;
  if (result) {
    outcome.insert_or_assign("Ok", intake_value(*result));
  } else {
    outcome.insert_or_assign("Err", json::Value(result.error()));
  }
  return json::Value(json::Object{{"request", json::Value(std::string(request))}, {"result", json::Value(std::move(outcome))}});
}

}  // namespace quillet::files
