// Document validation (closed node schema, limits, first broken rule decides the message),
// search-text extraction, and the save's single walk that does both while writing the
// document's stored text.
#include "storage/document.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "image/data_root_files.hpp"
#include "json/codec.hpp"
#include "json/write.hpp"
#include "records/page.hpp"
#include "storage/unicode_lower.hpp"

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

// Node types by name, looked up once per node: the rules below compare these instead of texts.
enum class NodeType : std::uint8_t {
  other,
  root,
  doc,
  paragraph,
  heading,
  bullet_list,
  ordered_list,
  task_list,
  list_item,
  task_item,
  horizontal_rule,
  image,
  note_link,
  file,
  text,
  hard_break,
};

template <std::size_t N>
bool is(std::string_view text, const char (&name)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), name, N - 1) == 0;
}

NodeType node_type_of(std::string_view name) {
  switch (name.size()) {
    case 3: return is(name, "doc") ? NodeType::doc : NodeType::other;
    case 4:
      if (is(name, "text")) return NodeType::text;
      if (is(name, "file")) return NodeType::file;
      if (is(name, "root")) return NodeType::root;
      return NodeType::other;
    case 5: return is(name, "image") ? NodeType::image : NodeType::other;
    case 7: return is(name, "heading") ? NodeType::heading : NodeType::other;
    case 8:
      if (is(name, "listItem")) return NodeType::list_item;
      if (is(name, "taskItem")) return NodeType::task_item;
      if (is(name, "taskList")) return NodeType::task_list;
      if (is(name, "noteLink")) return NodeType::note_link;
      return NodeType::other;
    case 9:
      if (is(name, "paragraph")) return NodeType::paragraph;
      if (is(name, "hardBreak")) return NodeType::hard_break;
      return NodeType::other;
    case 10: return is(name, "bulletList") ? NodeType::bullet_list : NodeType::other;
    case 11: return is(name, "orderedList") ? NodeType::ordered_list : NodeType::other;
    case 14: return is(name, "horizontalRule") ? NodeType::horizontal_rule : NodeType::other;
    default: return NodeType::other;
  }
}

bool is_block(NodeType type) {
  switch (type) {
    case NodeType::paragraph:
    case NodeType::heading:
    case NodeType::bullet_list:
    case NodeType::ordered_list:
    case NodeType::task_list:
    case NodeType::horizontal_rule:
    case NodeType::image:
    case NodeType::note_link:
    case NodeType::file: return true;
    default: return false;
  }
}

bool is_container(NodeType type) {
  switch (type) {
    case NodeType::doc:
    case NodeType::bullet_list:
    case NodeType::ordered_list:
    case NodeType::task_list:
    case NodeType::list_item:
    case NodeType::task_item: return true;
    default: return false;
  }
}

bool may_stand_under(NodeType parent, NodeType type) {
  switch (parent) {
    case NodeType::root: return type == NodeType::doc;
    case NodeType::doc:
    case NodeType::list_item: return is_block(type);
    case NodeType::bullet_list:
    case NodeType::ordered_list: return type == NodeType::list_item;
    case NodeType::task_list: return type == NodeType::task_item;
    case NodeType::task_item: return type == NodeType::paragraph;
    case NodeType::paragraph:
    case NodeType::heading: return type == NodeType::text || type == NodeType::hard_break;
    default: return false;
  }
}

bool may_carry_block_id(NodeType type) {
  return is_block(type) || type == NodeType::list_item || type == NodeType::task_item;
}

bool is_allowed_attribute(NodeType type, std::string_view name) {
  switch (type) {
    case NodeType::heading: return name == "level";
    case NodeType::task_item: return name == "checked";
    case NodeType::ordered_list: return name == "start" || name == "type";
    case NodeType::note_link: return name == "targetPageId";
    case NodeType::file: return name == "refId";
    case NodeType::image:
      return name == "assetId" || name == "alt" || name == "title" || name == "width" || name == "height";
    default: return false;
  }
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

// The message of the first broken rule, empty while every rule holds: the walk answers this
// instead of an expected per node, whose construction showed in a save's profile.
using Fault = std::string_view;

tl::expected<void, std::string> verdict_of(Fault fault) {
  if (fault.empty()) return {};
  return base::fail(fault);
}

// Steps 7 and 8: attributes in general, then the rules of the node's own type.
Fault check_attributes(NodeType type, const Value* attrs_value, std::set<std::string>& asset_ids) {
  const json::Object* attrs = nullptr;
  if (attrs_value != nullptr) {
    attrs = attrs_value->if_object();
    if (attrs == nullptr) return kInvalidAttrs;
    if (const Value* block_id = attrs->find("blockId")) {
      if (!may_carry_block_id(type) || !block_id->is_string() || !is_identifier_text(block_id->as_string())) {
        return kInvalidBlockId;
      }
    }
    for (const auto& [name, value] : *attrs) {
      if (name != "blockId" && !is_allowed_attribute(type, name)) return kUnknownAttr;
    }
  }

  if (type == NodeType::heading) {
    const Value* level = attribute(attrs, "level");
    if (level == nullptr || !level->is_u64() || level->as_u64() != 2) return kInvalidHeadingLevel;
  } else if (type == NodeType::task_item) {
    const Value* checked = attribute(attrs, "checked");
    if (checked == nullptr || !checked->is_bool()) return kInvalidTaskState;
  } else if (type == NodeType::note_link) {
    if (!is_text_where(attribute(attrs, "blockId"), is_identifier_text) ||
        !is_text_where(attribute(attrs, "targetPageId"), is_identifier_text)) {
      return kInvalidNoteLinkText;
    }
  } else if (type == NodeType::file) {
    if (!is_text_where(attribute(attrs, "refId"), is_digest_text)) return kInvalidFileRefText;
  } else if (type == NodeType::image) {
    const Value* asset_id = attribute(attrs, "assetId");
    if (!is_text_where(asset_id, is_digest_text)) return kImageNotStored;
    asset_ids.insert(asset_id->as_string());
    for (std::string_view side : {"width", "height"}) {
      const Value* value = attribute(attrs, side);
      if (value == nullptr || value->is_null()) continue;
      const auto number = number_of(*value);
      if (!number || !(*number > 0.0 && *number <= kMaxImageSide)) return kInvalidImageSize;
    }
    for (std::string_view caption : {"alt", "title"}) {
      const Value* value = attribute(attrs, caption);
      if (value == nullptr || value->is_null()) continue;
      if (!value->is_string() || value->as_string().size() > kMaxImageTextBytes) return kInvalidImageText;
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

// Asset ids and file reference ids are both SHA-256 digests: one predicate for both.
bool is_digest_text(std::string_view text) { return image::is_asset_id(text); }

namespace {

// What one walk gathers beside the verdict; the optional parts are left out when null.
struct Walk {
  std::uint32_t node_count = 0;
  std::set<std::string>* asset_ids = nullptr;
  std::set<std::string>* file_ref_ids = nullptr;
  // The search text: the texts in document order, a line break after each paragraph, heading
  // and hard break.
  json::TextSink* search_text = nullptr;
  // Writes the document as it goes: the same text as json::write_value.
  json::TextSink* sink = nullptr;
};

// The five members a node may have, taken in one pass over its members.
struct NodeMembers {
  const Value* type = nullptr;
  const Value* text = nullptr;
  const Value* attrs = nullptr;
  const Value* marks = nullptr;
  const Value* content = nullptr;
};

// False when the node has a member that is none of the five.
bool read_members(const json::Object& object, NodeMembers& members) {
  for (const auto& [name, value] : object) {
    const std::string_view key = name;
    if (is(key, "type")) {
      members.type = &value;
    } else if (is(key, "text")) {
      members.text = &value;
    } else if (is(key, "attrs")) {
      members.attrs = &value;
    } else if (is(key, "marks")) {
      members.marks = &value;
    } else if (is(key, "content")) {
      members.content = &value;
    } else {
      return false;
    }
  }
  return true;
}

// Member names, and the type member with each node type, as the stored text writes them: each
// is copied whole (a fixed-size copy, no call) after its separator, and `size` bytes are kept.
// None of them needs an escape.
struct Quoted {
  char text[31];
  std::uint8_t size;
};

constexpr Quoted quoted(std::string_view text) {
  Quoted q{};
  for (std::size_t i = 0; i < text.size(); ++i) q.text[i] = text[i];
  q.size = static_cast<std::uint8_t>(text.size());
  return q;
}

// By NodeType; other and root never reach the writer.
constexpr Quoted kTypeMembers[] = {
    quoted(""),
    quoted(""),
    quoted("\"type\":\"doc\""),
    quoted("\"type\":\"paragraph\""),
    quoted("\"type\":\"heading\""),
    quoted("\"type\":\"bulletList\""),
    quoted("\"type\":\"orderedList\""),
    quoted("\"type\":\"taskList\""),
    quoted("\"type\":\"listItem\""),
    quoted("\"type\":\"taskItem\""),
    quoted("\"type\":\"horizontalRule\""),
    quoted("\"type\":\"image\""),
    quoted("\"type\":\"noteLink\""),
    quoted("\"type\":\"file\""),
    quoted("\"type\":\"text\""),
    quoted("\"type\":\"hardBreak\""),
};
static_assert(std::size(kTypeMembers) == static_cast<std::size_t>(NodeType::hard_break) + 1);

constexpr Quoted kQuotedText = quoted("\"text\":");
constexpr Quoted kQuotedAttrs = quoted("\"attrs\":");
constexpr Quoted kQuotedMarks = quoted("\"marks\":");
constexpr Quoted kQuotedContent = quoted("\"content\":");

// The separator before a member and the member's quoted text, in one reservation.
[[gnu::always_inline]] inline void put_quoted(json::TextSink& sink, char separator, const Quoted& quoted) {
  char* out = sink.room(1 + sizeof quoted.text);
  out[0] = separator;
  std::memcpy(out + 1, quoted.text, sizeof quoted.text);
  sink.commit(out + 1 + quoted.size);
}

// The checks are numbered in the order that decides which message a document with several
// faults answers.
Fault walk_node(const Value& node, NodeType parent, std::uint32_t depth, Walk& walk) {
  // 1. Bounds come first, so an oversized tree costs at most the node budget.
  ++walk.node_count;
  if (depth > kMaxDepth || walk.node_count > kMaxNodes) return kTooLarge;

  // 2–4. Shape of the node object.
  const json::Object* object = node.if_object();
  if (object == nullptr) return kInvalidNode;
  NodeMembers members;
  if (!read_members(*object, members)) return kUnknownMember;
  if (members.type == nullptr || !members.type->is_string()) return kInvalidNode;
  const NodeType type = node_type_of(members.type->as_string());

  // 5. Placement.
  if (!may_stand_under(parent, type)) return kBadStructure;

  // 6. Text.
  if (type == NodeType::text) {
    const Value* text = members.text;
    if (text == nullptr || !text->is_string() || text->as_string().empty()) return kInvalidTextNode;
    if (walk.search_text != nullptr) walk.search_text->put(std::string_view(text->as_string()));
  } else if (members.text != nullptr) {
    return kTextOnNonText;
  }

  // 7–8. Attributes.
  if (const Fault fault = check_attributes(type, members.attrs, *walk.asset_ids); !fault.empty()) return fault;
  if (type == NodeType::file && walk.file_ref_ids != nullptr) {
    walk.file_ref_ids->insert(members.attrs->find("refId")->as_string());
  }

  // 9. Marks.
  if (members.marks != nullptr) {
    if (type != NodeType::text && type != NodeType::hard_break) return kMarksMisplaced;
    const json::Array* list = members.marks->if_array();
    if (list == nullptr) return kInvalidMarks;
    for (const Value& mark : *list) {
      if (!is_valid_mark(mark)) return kUnsupportedMark;
    }
  }

  // 10–11. Content.
  const json::Array* content = nullptr;
  if (members.content != nullptr) {
    content = members.content->if_array();
    if (content == nullptr) return kInvalidContent;
  }
  const bool container = is_container(type);
  const bool leaf = !container && type != NodeType::paragraph && type != NodeType::heading;
  if (leaf && content != nullptr && !content->empty()) return kLeafWithContent;
  if (container && (content == nullptr || content->empty())) return kEmptyContainer;
  if (type == NodeType::list_item || type == NodeType::task_item) {
    const Value* first_type = content->front().find("type");
    if (first_type == nullptr || !first_type->is_string() || first_type->as_string() != "paragraph") {
      return kListItemStart;
    }
  }

  // 12. Children.
  if (walk.sink == nullptr) {
    if (content != nullptr) {
      for (const Value& child : *content) {
        if (const Fault fault = walk_node(child, type, depth + 1, walk); !fault.empty()) return fault;
      }
    }
  } else {
    // Members in their stored order; the children are checked as the content is written.
    // Member names are the five read_members accepted and the type one the placement rule
    // accepted: none of them needs an escape.
    json::TextSink& sink = *walk.sink;
    char separator = '{';
    for (const auto& [name, value] : *object) {
      const char before = separator;
      separator = ',';
      if (&value == members.type) {
        put_quoted(sink, before, kTypeMembers[static_cast<std::size_t>(type)]);
        continue;
      }
      put_quoted(sink, before,
                 &value == members.text    ? kQuotedText
                 : &value == members.attrs ? kQuotedAttrs
                 : &value == members.marks ? kQuotedMarks
                                           : kQuotedContent);
      if (&value != members.content) {
        if (const std::string* text = value.if_string()) {
          sink.put_string(*text);
        } else {
          sink.put_value(value);
        }
        continue;
      }
      char child_separator = '[';
      for (const Value& child : *content) {
        sink.put(child_separator);
        child_separator = ',';
        if (const Fault fault = walk_node(child, type, depth + 1, walk); !fault.empty()) return fault;
      }
      if (child_separator == '[') sink.put('[');
      sink.put(']');
    }
    sink.put('}');
  }
  if (walk.search_text != nullptr &&
      (type == NodeType::paragraph || type == NodeType::heading || type == NodeType::hard_break)) {
    walk.search_text->put('\n');
  }
  return {};
}

enum class WalkScope { none, tree };

// `document_bytes`: the size of the stored text when the caller has written it already. With
// WalkScope::none only the page's own fields and that size are checked.
tl::expected<void, std::string> validate_page(std::string_view page_id, std::uint64_t schema_version,
                                              std::uint64_t revision, std::string_view title, const Value& document,
                                              std::optional<std::size_t> document_bytes, WalkScope scope,
                                              Walk* walk = nullptr) {
  if (schema_version != 1) return base::fail(kPageRefused);
  if (!is_identifier_text(page_id)) return base::fail(kPageRefused);
  if (revision < 1 || revision > kMaxRevision) return base::fail(kPageRefused);
  if (title.size() > kMaxTitleBytes || title.find_first_of("\n\r") != std::string_view::npos) {
    return base::fail(kPageRefused);
  }
  if (document_bytes.value_or(0) > kMaxDocumentBytes) return base::fail(kPageRefused);
  if (!document_bytes && json::to_text(document).size() > kMaxDocumentBytes) return base::fail(kPageRefused);
  if (scope == WalkScope::none) return {};
  return verdict_of(walk_node(document, NodeType::root, 0, *walk));
}

tl::expected<std::set<std::string>, std::string> validate_page_assets(std::string_view page_id,
                                                                      std::uint64_t schema_version,
                                                                      std::uint64_t revision, std::string_view title,
                                                                      const Value& document) {
  std::set<std::string> asset_ids;
  Walk walk;
  walk.asset_ids = &asset_ids;
  QUILLET_TRY(validate_page(page_id, schema_version, revision, title, document, std::nullopt, WalkScope::tree, &walk));
  return asset_ids;
}

// Cuts Unicode white space (the White_Space property) from both ends.
void trim_white_space(std::string& text) {
  const std::string_view kept = trim_unicode_white_space(text);
  if (kept.size() == text.size()) return;
  const auto start = static_cast<std::size_t>(kept.data() - text.data());
  text.erase(0, start);
  text.resize(kept.size());
}

}  // namespace

tl::expected<void, std::string> validate_document(const Value& node, std::string_view parent_type,
                                                  std::uint32_t depth, std::uint32_t& node_count,
                                                  std::set<std::string>& asset_ids) {
  Walk walk;
  walk.node_count = node_count;
  walk.asset_ids = &asset_ids;
  auto valid = verdict_of(walk_node(node, node_type_of(parent_type), depth, walk));
  node_count = walk.node_count;
  return valid;
}

tl::expected<std::set<std::string>, std::string> validate_page_document(std::string_view page_id,
                                                                        std::uint64_t schema_version,
                                                                        std::uint64_t revision,
                                                                        std::string_view title,
                                                                        const Value& document) {
  return validate_page_assets(page_id, schema_version, revision, title, document);
}

tl::expected<std::set<std::string>, std::string> validate_page_document(const Page& page) {
  return validate_page_document(page.page_id, page.schema_version, page.revision, page.title, page.document);
}

tl::expected<PageDocumentFacts, std::string> validate_page_for_save(const Page& page) {
  PageDocumentFacts facts;
  QUILLET_TRY(validate_page_for_save(page, facts));
  return facts;
}

tl::expected<void, std::string> validate_page_for_save(const Page& page, PageDocumentFacts& facts) {
  // The two texts are written over from the front (their sinks cut them to length), without
  // the zeros a cleared string takes again when it grows.
  facts.asset_ids.clear();
  facts.file_ref_ids.clear();
  // Room for a usual page up front, rather than growing through every smaller size. The search
  // text of a page is nearly as long as its stored text.
  facts.document_json.reserve(32'768);
  facts.search_text.reserve(32'768);
  // The page's own fields first; the size of the document is known once the walk wrote it.
  QUILLET_TRY(validate_page(page.page_id, page.schema_version, page.revision, page.title, page.document, std::size_t{0},
                            WalkScope::none));
  Walk walk;
  walk.asset_ids = &facts.asset_ids;
  walk.file_ref_ids = &facts.file_ref_ids;
  Fault fault;
  {
    json::TextSink sink(facts.document_json, json::TextSink::OverwriteTag{});
    json::TextSink search_text(facts.search_text, json::TextSink::OverwriteTag{});
    walk.sink = &sink;
    walk.search_text = &search_text;
    fault = walk_node(page.document, NodeType::root, 0, walk);
  }
  // An oversized document answers the size rule, which comes before every rule of the tree;
  // a walk that stopped early has not written all of it.
  const std::size_t bytes = fault.empty() ? facts.document_json.size() : json::to_text(page.document).size();
  if (bytes > kMaxDocumentBytes) return base::fail(kPageRefused);
  if (!fault.empty()) return base::fail(fault);
  trim_white_space(facts.search_text);
  return {};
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
  trim_white_space(text);
  return text;
}

tl::expected<std::string, std::string> search_text_of_json(std::string_view document_json) {
  return extract_search_text(QUILLET_TRY(json::parse(document_json)));
}

}  // namespace quillet::storage
