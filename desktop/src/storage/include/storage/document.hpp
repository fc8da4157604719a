// Page documents: the closed schema every stored or loaded document passes (node types and
// where they stand, attributes, marks, limits), the image asset ids it references, and the
// plain search text derived from it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/value.hpp"

namespace quillet {
struct Page;
}

namespace quillet::storage {

// The validator's texts for bad references; the file and note-link reads answer them too.
inline constexpr std::string_view kInvalidNoteLinkText = "无效便笺链接";
inline constexpr std::string_view kInvalidFileRefText = "无效文件引用";

// 1 to 64 characters of [-0-9A-Za-z]: page ids, block ids, note-link targets.
bool is_identifier_text(std::string_view text);
// Exactly 64 characters of [0-9a-f]: asset ids, file reference ids.
bool is_digest_text(std::string_view text);

// The page's own fields and then its whole document; answers the distinct image asset ids in
// ascending order, or the message of the first rule broken.
tl::expected<std::set<std::string>, std::string> validate_page_document(const Page& page);

// What a save writes, all taken in the one walk that validates the document.
struct PageDocumentFacts {
  std::string document_json;           // the stored text: equal to json_value_to_bytes of the document
  std::set<std::string> asset_ids;     // image asset ids, ascending
  std::set<std::string> file_ref_ids;  // `refId` of every file node, ascending
  std::string search_text;             // equal to extract_search_text of the document
};
// validate_page_document(page) that also writes the document's stored text and takes its file
// references and search text, so a save walks the document once.
tl::expected<PageDocumentFacts, std::string> validate_page_for_save(const Page& page);
// The same into `facts`, whose buffers are reused with their room; on failure `facts` holds
// nothing of use.
tl::expected<void, std::string> validate_page_for_save(const Page& page, PageDocumentFacts& facts);

tl::expected<std::set<std::string>, std::string> validate_page_document(std::string_view page_id,
                                                                        std::uint64_t schema_version,
                                                                        std::uint64_t revision,
                                                                        std::string_view title,
                                                                        const json::Value& document);

// One node and its subtree. `node_count` is shared by the whole walk; image asset ids are added
// to `asset_ids`. The root is validated with parent "root" and depth 0.
tl::expected<void, std::string> validate_document(const json::Value& node, std::string_view parent_type,
                                                  std::uint32_t depth, std::uint32_t& node_count,
                                                  std::set<std::string>& asset_ids);

// The plain text of a document: texts in document order, a line feed after each paragraph,
// heading and hard break, white space trimmed at both ends. Reads any JSON value without
// failing, so stored documents that were never validated can be indexed too.
std::string extract_search_text(const json::Value& document);

// Reads stored document JSON and derives its search text; fails with the JSON reader's text.
tl::expected<std::string, std::string> search_text_of_json(std::string_view document_json);

}  // namespace quillet::storage
