// The agent's blocking storage bodies: the page reads of the agent_document and agent_query
// commands, the readable copy of an image and the description of a page's attachments. Each
// runs on a blocking-pool thread under the storage lock (broken lock: "保存服务不可用";
// unavailable storage: its text); a failed storage routine is noted in logs/storage-error.txt.
// The caller holds the update read permit until the body has returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "json/value.hpp"
#include "records/page.hpp"
#include "storage/storage.hpp"

namespace quillet::agent_live {

// A daily or archived page (or, with `deleted`, a deleted one); null when it is not there.
tl::expected<std::optional<AgentDocument>, std::string> read_agent_document_blocking(storage::Storage& storage,
                                                                                     std::string_view page_id,
                                                                                     bool deleted);

// Page candidates with no page left out; "Invalid query or pagination" for a bad query.
tl::expected<PageCandidateList, std::string> query_agent_pages_blocking(storage::Storage& storage,
                                                                        std::string_view query, std::string_view scope,
                                                                        std::uint32_t offset, std::uint32_t limit,
                                                                        const std::vector<Overlay>& live);

// The readable copy of an image asset: {bytes, height, mime, path, width}.
tl::expected<json::Object, std::string> export_agent_image_blocking(storage::Storage& storage, std::string_view asset_id);

// The page's attachment items, each object with a string `refId` given (or given anew) a
// `file` {available, name, path, refId, type: "file"}; other items stay as they are. The first
// failed lookup ends the body with its text.
tl::expected<json::Array, std::string> describe_agent_attachments_blocking(storage::Storage& storage,
                                                                           json::Array items);

}  // namespace quillet::agent_live
