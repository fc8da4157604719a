// Document validation (closed node schema, limits, first broken rule decides the message) and
// search-text extraction.
#include "storage/document.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "json/codec.hpp"
#include "json/write.hpp"
#include "records/page.hpp"

namespace quillet::storage {

namespace {

using json::Value;

constexpr std::string_view kPageRefused = "无法保存此页面版本或内容";
constexpr std::string_view kTooLarge = "文档超过当前保存限额";
constexpr std::string_view kInvalidNode = "无效文档节点";
constexpr std::string_view kUnknownMember = "未知文档字段";
constexpr std::string_view kBadStructure = "文档结构无效";
constexpr std::string_view kInvalidTextNode = "无效文字节点";
constexpr std::string_view kTextOnNonText = "无效文字属性";
constexpr std::string_view kInvalidAttrs = "无效节点属性";
constexpr std::string_view kInvalidBlockId = "无效块身份";
constexpr std::string_view kUnknownAttr = "未知节点属性";
constexpr std::string_view kInvalidHeadingLevel = "无效标题等级";
constexpr std::string_view kInvalidTaskState = "无效待办状态";
constexpr std::string_view kInvalidNoteLink = "无效便笺链接";
constexpr std::string_view kInvalidFileRef = "无效文件引用";
constexpr std::string_view kImageNotStored = "图片尚未完整落盘";
constexpr std::string_view kInvalidImageSize = "无效图片显示尺寸";
constexpr std::string_view kInvalidImageText = "无效图片说明";
constexpr std::string_view kMarksMisplaced = "无效格式位置";
constexpr std::string_view kInvalidMarks = "无效文字格式";
constexpr std::string_view kUnsupportedMark = "不支持的文字格式";
constexpr std::string_view kInvalidContent = "无效子节点";
constexpr std::string_view kLeafWithContent = "叶节点不能包含内容";
constexpr std::string_view kEmptyContainer = "文档容器不能为空";
constexpr std::string_view kListItemStart = "列表项必须以段落开始";

constexpr std::uint32_t kMaxDepth = 48;
constexpr std::uint32_t kMaxNodes = 20'000;
constexpr std::uint64_t kMaxRevision = 9'007'199'254'740'991;  // 2^53 - 1
constexpr std::size_t kMaxTitleBytes = 4'096;
constexpr std::size_t kMaxDocumentBytes = 2'097'152;
constexpr std::size_t kMaxImageTextBytes = 4'096;
constexpr double kMaxImageSide = 8'192.0;

tl::unexpected<std::string> refuse(std::string_view message) { return tl::unexpected(std::string(message)); }

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

constexpr std::array<std::string_view, 9> kBlockTypes = {
    "paragraph", "heading", "bulletList", "orderedList", "taskList", "horizontalRule", "image", "noteLink", "file"};
constexpr std::array<std::string_view, 6> kContainers = {"doc",      "bulletList", "orderedList",
                                                         "taskList", "listItem",   "taskItem"};

bool may_stand_under(std::string_view parent, std::string_view type) {
  if (parent == "root") return type == "doc";
  if (parent == "doc" || parent == "listItem") return is_one_of(type, kBlockTypes);
  if (parent == "bulletList" || parent == "orderedList") return type == "listItem";
  if (parent == "taskList") return type == "taskItem";
  if (parent == "taskItem") return type == "paragraph";
  if (parent == "paragraph" || parent == "heading") return type == "text" || type == "hardBreak";
  return false;
}

bool may_carry_block_id(std::string_view type) {
  return is_one_of(type, kBlockTypes) || type == "listItem" || type == "taskItem";
}

bool is_allowed_attribute(std::string_view type, std::string_view name) {
  if (type == "heading") return name == "level";
  if (type == "taskItem") return name == "checked";
  if (type == "orderedList") return name == "start" || name == "type";
  if (type == "noteLink") return name == "targetPageId";
  if (type == "file") return name == "refId";
  if (type == "image") {
    return name == "assetId" || name == "alt" || name == "title" || name == "width" || name == "height";
  }
  return false;
}

const Value* attribute(const json::Object* attrs, std::string_view name) {
  return attrs != nullptr ? attrs->find(name) : nullptr;
}

bool is_text_where(const Value* value, bool (*accept)(std::string_view)) {
  return value != nullptr && value->is_string() && accept(value->as_string());
}

std::optional<double> number_of(const Value& value) {
  if (const auto* u = value.if_u64()) return static_cast<double>(*u);
  if (const auto* i = value.if_i64()) return static_cast<double>(*i);
  if (const auto* f = value.if_f64()) return *f;
  return std::nullopt;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_colour(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return false;
  if (text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

bool is_link_target(std::string_view href) {
  return href.starts_with("https://") || href.starts_with("http://") || href.starts_with("mailto:");
}

bool is_valid_mark(const Value& mark) {
  const json::Object* object = mark.if_object();
  if (object == nullptr) return false;
  const Value* type = object->find("type");
  if (type == nullptr || !type->is_string()) return false;
  const std::string& name = type->as_string();
  const Value* attrs = object->find("attrs");
  if (name == "bold" || name == "italic" || name == "underline" || name == "strike") return attrs == nullptr;
  if (name == "link") {
    const Value* href = attrs != nullptr ? attrs->find("href") : nullptr;
    return href != nullptr && href->is_string() && is_link_target(href->as_string());
  }
  if (name == "textStyle") {
    const Value* color = attrs != nullptr ? attrs->find("color") : nullptr;
    return color != nullptr && color->is_string() && is_colour(color->as_string());
  }
  return false;
}

// Steps 7 and 8: attributes in general, then the rules of the node's own type.
tl::expected<void, std::string> check_attributes(std::string_view type, const Value* attrs_value,
                                                 std::set<std::string>& asset_ids) {
  const json::Object* attrs = nullptr;
  if (attrs_value != nullptr) {
    attrs = attrs_value->if_object();
    if (attrs == nullptr) return refuse(kInvalidAttrs);
    if (const Value* block_id = attrs->find("blockId")) {
      if (!may_carry_block_id(type) || !block_id->is_string() || !is_identifier_text(block_id->as_string())) {
        return refuse(kInvalidBlockId);
      }
    }
    for (const auto& [name, value] : *attrs) {
      if (name != "blockId" && !is_allowed_attribute(type, name)) return refuse(kUnknownAttr);
    }
  }

  if (type == "heading") {
    const Value* level = attribute(attrs, "level");
    if (level == nullptr || !level->is_u64() || level->as_u64() != 2) return refuse(kInvalidHeadingLevel);
  } else if (type == "taskItem") {
    const Value* checked = attribute(attrs, "checked");
    if (checked == nullptr || !checked->is_bool()) return refuse(kInvalidTaskState);
  } else if (type == "noteLink") {
    if (!is_text_where(attribute(attrs, "blockId"), is_identifier_text) ||
        !is_text_where(attribute(attrs, "targetPageId"), is_identifier_text)) {
      return refuse(kInvalidNoteLink);
    }
  } else if (type == "file") {
    if (!is_text_where(attribute(attrs, "refId"), is_digest_text)) return refuse(kInvalidFileRef);
  } else if (type == "image") {
    const Value* asset_id = attribute(attrs, "assetId");
    if (!is_text_where(asset_id, is_digest_text)) return refuse(kImageNotStored);
    asset_ids.insert(asset_id->as_string());
    for (std::string_view side : {"width", "height"}) {
      const Value* value = attribute(attrs, side);
      if (value == nullptr || value->is_null()) continue;
      const auto number = number_of(*value);
      if (!number || !(*number > 0.0 && *number <= kMaxImageSide)) return refuse(kInvalidImageSize);
    }
    for (std::string_view caption : {"alt", "title"}) {
      const Value* value = attribute(attrs, caption);
      if (value == nullptr || value->is_null()) continue;
      if (!value->is_string() || value->as_string().size() > kMaxImageTextBytes) return refuse(kInvalidImageText);
    }
  }
  return {};
}

}  // namespace

bool is_identifier_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

bool is_digest_text(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

tl::expected<void, std::string> validate_document(const Value& node, std::string_view parent_type,
                                                  std::uint32_t depth, std::uint32_t& node_count,
                                                  std::set<std::string>& asset_ids) {
  // 1. Bounds come first, so an oversized tree costs at most the node budget.
  ++node_count;
  if (depth > kMaxDepth || node_count > kMaxNodes) return refuse(kTooLarge);

  // 2–4. Shape of the node object.
  const json::Object* object = node.if_object();
  if (object == nullptr) return refuse(kInvalidNode);
  for (const auto& [name, value] : *object) {
    if (name != "type" && name != "text" && name != "attrs" && name != "marks" && name != "content") {
      return refuse(kUnknownMember);
    }
  }
  const Value* type_value = object->find("type");
  if (type_value == nullptr || !type_value->is_string()) return refuse(kInvalidNode);
  const std::string& type = type_value->as_string();

  // 5. Placement.
  if (!may_stand_under(parent_type, type)) return refuse(kBadStructure);

  // 6. Text.
  const Value* text = object->find("text");
  if (type == "text") {
    if (text == nullptr || !text->is_string() || text->as_string().empty()) return refuse(kInvalidTextNode);
  } else if (text != nullptr) {
    return refuse(kTextOnNonText);
  }

  // 7–8. Attributes.
  if (auto checked = check_attributes(type, object->find("attrs"), asset_ids); !checked) return checked;

  // 9. Marks.
  if (const Value* marks = object->find("marks")) {
    if (type != "text" && type != "hardBreak") return refuse(kMarksMisplaced);
    const json::Array* list = marks->if_array();
    if (list == nullptr) return refuse(kInvalidMarks);
    for (const Value& mark : *list) {
      if (!is_valid_mark(mark)) return refuse(kUnsupportedMark);
    }
  }

  // 10–11. Content.
  const Value* content_value = object->find("content");
  const json::Array* content = nullptr;
  if (content_value != nullptr) {
    content = content_value->if_array();
    if (content == nullptr) return refuse(kInvalidContent);
  }
  const bool container = is_one_of(type, kContainers);
  const bool leaf = !container && type != "paragraph" && type != "heading";
  if (leaf && content != nullptr && !content->empty()) return refuse(kLeafWithContent);
  if (container && (content == nullptr || content->empty())) return refuse(kEmptyContainer);
  if (type == "listItem" || type == "taskItem") {
    const Value* first_type = content->front().find("type");
    if (first_type == nullptr || !first_type->is_string() || first_type->as_string() != "paragraph") {
      return refuse(kListItemStart);
    }
  }

  // 12. Children.
  if (content != nullptr) {
    for (const Value& child : *content) {
      if (auto valid = validate_document(child, type, depth + 1, node_count, asset_ids); !valid) return valid;
    }
  }
  return {};
}

namespace {

// `document_bytes`: the size of the stored text when the caller has written it already.
tl::expected<std::set<std::string>, std::string> validate_page(std::string_view page_id, std::uint64_t schema_version,
                                                               std::uint64_t revision, std::string_view title,
                                                               const Value& document,
                                                               std::optional<std::size_t> document_bytes) {
  if (schema_version != 1) return refuse(kPageRefused);
  if (!is_identifier_text(page_id)) return refuse(kPageRefused);
  if (revision < 1 || revision > kMaxRevision) return refuse(kPageRefused);
  if (title.size() > kMaxTitleBytes || title.find_first_of("\n\r") != std::string_view::npos) {
    return refuse(kPageRefused);
  }
  if (document_bytes.value_or(0) > kMaxDocumentBytes) return refuse(kPageRefused);
  if (!document_bytes && json::to_text(document).size() > kMaxDocumentBytes) return refuse(kPageRefused);

  std::set<std::string> asset_ids;
  std::uint32_t node_count = 0;
  if (auto valid = validate_document(document, "root", 0, node_count, asset_ids); !valid) {
    return tl::unexpected(std::move(valid.error()));
  }
  return asset_ids;
}

}  // namespace

tl::expected<std::set<std::string>, std::string> validate_page_document(std::string_view page_id,
                                                                        std::uint64_t schema_version,
                                                                        std::uint64_t revision,
                                                                        std::string_view title,
                                                                        const Value& document) {
  return validate_page(page_id, schema_version, revision, title, document, std::nullopt);
}

tl::expected<std::set<std::string>, std::string> validate_page_document(const Page& page) {
  return validate_page_document(page.page_id, page.schema_version, page.revision, page.title, page.document);
}

tl::expected<std::set<std::string>, std::string> validate_page_document(const Page& page,
                                                                        std::string_view stored_document) {
  return validate_page(page.page_id, page.schema_version, page.revision, page.title, page.document,
                       stored_document.size());
}

std::string extract_search_text(const Value& document) {
  std::string text;
  // Explicit stack: documents read back from old files were never depth-checked.
  struct Frame {
    const Value* node;
    bool closing;
  };
  std::vector<Frame> stack{{&document, false}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    const Value* type = frame.node->find("type");
    const bool breaks = type != nullptr && type->is_string() &&
                        (type->as_string() == "paragraph" || type->as_string() == "heading" ||
                         type->as_string() == "hardBreak");
    if (frame.closing) {
      if (breaks) text += '\n';
      continue;
    }
    if (const Value* node_text = frame.node->find("text"); node_text != nullptr && node_text->is_string()) {
      text += node_text->as_string();
    }
    stack.push_back({frame.node, true});
    if (const Value* content = frame.node->find("content"); content != nullptr && content->is_array()) {
      const auto& children = content->as_array();
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({&*it, false});
    }
  }

  // Trim Unicode white space (the White_Space property) at both ends.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

tl::expected<std::string, std::string> search_text_of_json(std::string_view document_json) {
  auto document = json::parse(document_json);
  if (!document) return tl::unexpected(std::move(document.error()));
  return extract_search_text(*document);
}

}  // namespace quillet::storage
