// The SVG sanitizer over expat: the parse builds a small list of elements and processing
// instructions in document order (counting every node against the limit as it goes), the
// checks then walk that list, and the accepted tree is written out anew.
#include "icons/svg_sanitizer.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "base/try.hpp"
#include "base/utf8.hpp"

namespace quillet::icons {
namespace {

// An element outside this list refuses the whole drawing in check_events; nothing is silently
// dropped. A name added here is also copied to the output, and if it paints or hides its content
// it belongs in kShapes or kNotDrawn too.
constexpr auto kElements = std::to_array<std::string_view>({
    "svg", "g", "defs", "path", "rect", "circle", "ellipse", "line", "polyline", "polygon", "linearGradient",
    "radialGradient", "stop", "title", "desc",
});

// Matched by exact spelling against attributes that have neither prefix nor namespace. Namespace
// declarations do not need an entry, because expat in namespace mode does not report them as
// attributes.
constexpr auto kAttributes = std::to_array<std::string_view>({
    "id", "version", "width", "height", "viewBox", "preserveAspectRatio", "x", "y", "x1", "y1", "x2", "y2", "cx",
    "cy", "r", "rx", "ry", "fx", "fy", "fr", "d", "points", "transform", "fill", "fill-rule", "fill-opacity",
    "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin", "stroke-miterlimit", "stroke-dasharray",
    "stroke-dashoffset", "stroke-opacity", "opacity", "gradientUnits", "gradientTransform", "spreadMethod",
    "offset", "stop-color", "stop-opacity", "color", "display", "visibility", "shape-rendering",
});

// Used only by write_document, where one of these outside all hiding elements sets has_shape.
constexpr auto kShapes = std::to_array<std::string_view>({
    "path", "rect", "circle", "ellipse", "line", "polyline", "polygon",
});

// Elements whose content is never drawn where it stands.
constexpr auto kNotDrawn = std::to_array<std::string_view>({
    "defs", "linearGradient", "radialGradient", "title", "desc",
});

// Expat's separator between namespace, local name and prefix.
constexpr char kSeparator = '\x01';

// Compares the case too, as XML names require: "Rect" is not "rect".
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A name as expat resolved it. The local part is all that reaches the written document; the other
// two fields exist to be checked.
struct Name {
  std::string space;  // empty: no namespace
  std::string local;
  bool prefixed = false;
};

// "uri\1local\1prefix", "uri\1local" or "local".
Name split_name(std::string_view raw) {
  Name name;
  const std::size_t first = raw.find(kSeparator);
  if (first == std::string_view::npos) {
    name.local = std::string(raw);
    return name;
  }
  name.space = std::string(raw.substr(0, first));
  const std::string_view rest = raw.substr(first + 1);
  const std::size_t second = rest.find(kSeparator);
  // Without a second separator `second` is npos, and substr then takes the whole rest, so
  // "uri\1rect" gives "rect" unprefixed while "uri\1href\1xlink" gives "href" with prefixed set.
  name.local = std::string(rest.substr(0, second));
  name.prefixed = second != std::string_view::npos;
  return name;
}

struct Attribute {
  Name name;
  std::string value;
};

// Text and comments leave no event, which is why they cannot reach the output. An end event
// carries no name; write_document recalls it from its own stack.
struct Event {
  enum class Kind : std::uint8_t { start, end, instruction } kind = Kind::start;
  Name name;
  std::vector<Attribute> attributes;
  std::size_t depth = 0;  // of an element: the root is 1
};

// The state the expat handlers share through the user data pointer. Once `refused` is set, the
// events are thrown away by parse_events.
struct Parse {
  XML_Parser parser = nullptr;
  std::vector<Event> events;
  std::size_t nodes = 1;  // the document node
  std::size_t depth = 0;
  bool in_text = false;
  bool refused = false;

  // The limit includes the document node and the root: with a limit of 2048, a root holding 2046
  // empty groups passes (1 + 1 + 2046) and one more is refused.
  void count_node() {
    if (++nodes > kMaxSvgNodes) stop();
  }
  // XML_FALSE makes the stop final rather than a pause, so XML_Parse returns an error. Expat may
  // still deliver a callback or two after this, such as the end of an empty element, so the
  // handlers must keep working on a stopped parse.
  void stop() {
    refused = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

Parse& state(void* data) { return *static_cast<Parse*>(data); }

// Records the element under its depth, counted after the increment so that the root gets 1. on_end
// undoes the increment, which gives siblings the same depth.
void on_start(void* data, const XML_Char* raw, const XML_Char** attributes) {
  Parse& parse = state(data);
  parse.in_text = false;
  parse.count_node();
  Event event;
  event.kind = Event::Kind::start;
  event.name = split_name(raw);
  event.depth = ++parse.depth;
  // Expat passes names and values alternately and ends the array with a null name. The strings
  // belong to expat and last only for the call, hence the copies. Character references in values
  // are already resolved here.
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
    event.attributes.push_back(Attribute{split_name(at[0]), std::string(at[1])});
  }
  parse.events.push_back(std::move(event));
}

void on_end(void* data, const XML_Char*) {
  Parse& parse = state(data);
  parse.in_text = false;
  --parse.depth;
  Event event;
  event.kind = Event::Kind::end;
  parse.events.push_back(std::move(event));
}

// Adjacent character data and CDATA sections make one text node.
void on_text(void* data, const XML_Char*, int) {
  Parse& parse = state(data);
  // Expat may deliver one run of text in several calls, so only the first call of a run counts.
  // Elements, comments and instructions reset the flag: text, comment, text makes three nodes.
  if (parse.in_text) return;
  parse.in_text = true;
  parse.count_node();
}

void on_comment(void* data, const XML_Char*) {
  Parse& parse = state(data);
  parse.in_text = false;
  parse.count_node();
}

void on_instruction(void* data, const XML_Char*, const XML_Char*) {
  Parse& parse = state(data);
  parse.in_text = false;
  parse.count_node();
  Event event;
  event.kind = Event::Kind::instruction;
  parse.events.push_back(std::move(event));
}

// Any document type declaration, whatever its case or form, ends the parse.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) { state(data).stop(); }

void on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
               const XML_Char*, const XML_Char*) {
  state(data).stop();
}

// Runs the whole text through expat and returns the events in document order. Malformed XML, an
// exceeded node limit and a declaration that stops the parse all give the same error text.
tl::expected<std::vector<Event>, std::string> parse_events(std::string_view text) {
  // The encoding is fixed: a declaration that names another one does not change how the
  // checked UTF-8 bytes are read.
  XML_Parser parser = XML_ParserCreateNS("UTF-8", kSeparator);
  if (parser == nullptr) return base::fail(kSvgInvalidText);
  Parse parse;
  parse.parser = parser;
  // Makes expat add the prefix as a third part of a name, without which split_name could not tell
  // that a name was prefixed.
  XML_SetReturnNSTriplet(parser, 1);
  XML_SetUserData(parser, &parse);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetStartCdataSectionHandler(parser, [](void* data) { on_text(data, nullptr, 0); });
  XML_SetCommentHandler(parser, on_comment);
  XML_SetProcessingInstructionHandler(parser, on_instruction);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);
  XML_SetEntityDeclHandler(parser, on_entity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // The text goes in as one final buffer, so a document that breaks off, such as "<svg", is an
  // error and not a request for more input. `parse` must stay alive until this returns, since the
  // handlers write into it.
  const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK || parse.refused) return base::fail(kSvgInvalidText);
  return std::move(parse.events);
}

// Finds "url(" in upper, lower or mixed case anywhere in the value. The bound is written as i + 4
// <= size so that values shorter than four bytes do not wrap around.
bool contains_url(std::string_view value) {
  for (std::size_t i = 0; i + 4 <= value.size(); ++i) {
    auto lower = [&](std::size_t k) {
      const char c = value[i + k];
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(0) == 'u' && lower(1) == 'r' && lower(2) == 'l' && lower(3) == '(') return true;
  }
  return false;
}

// Collected before any check runs, so a fill may name a gradient that stands later in the
// document. Only local names are compared here; a gradient or id from a foreign namespace may
// enter the set, but check_events then refuses the document anyway.
std::set<std::string, std::less<>> gradient_ids(const std::vector<Event>& events) {
  std::set<std::string, std::less<>> ids;
  for (const Event& event : events) {
    if (event.kind != Event::Kind::start) continue;
    if (event.name.local != "linearGradient" && event.name.local != "radialGradient") continue;
    for (const Attribute& attribute : event.attributes) {
      if (attribute.name.local == "id") ids.insert(attribute.value);
    }
  }
  return ids;
}

tl::expected<void, std::string> check_attribute(const Attribute& attribute,
                                                const std::set<std::string, std::less<>>& gradients) {
  const std::string_view value = attribute.value;
  if (attribute.name.prefixed || !attribute.name.space.empty() || !listed(kAttributes, attribute.name.local) ||
      value.size() > kMaxSvgValueBytes) {
    return base::fail(kSvgAttributeText);
  }
  // Comes after expat has resolved references, so "&#64;import" is seen as "@import". A backslash
  // is refused before the url test because a CSS escape could spell "url(" in a form contains_url
  // does not recognise.
  if (value.find_first_of("@\\") != std::string_view::npos) return base::fail(kSvgEscapeText);
  if (!contains_url(value)) return {};
  // Six bytes are the five of "url(#" and the closing bracket. The whole value must be the
  // reference in lower case: "URL(#g)" and "url(#g) red" both end here.
  if (value.size() < 6 || value.substr(0, 5) != "url(#" || value.back() != ')') {
    return base::fail(kSvgExternalReferenceText);
  }
  // For "url(#g)" the size is 7, so one byte is taken from position 5: "g".
  const std::string_view id = value.substr(5, value.size() - 6);
  if (gradients.find(id) == gradients.end()) return base::fail(kSvgBadReferenceText);
  return {};
}

// Stops at the first offence in document order, which decides the error text when a drawing has
// several.
tl::expected<void, std::string> check_events(const std::vector<Event>& events) {
  const auto gradients = gradient_ids(events);
  for (const Event& event : events) {
    if (event.kind == Event::Kind::instruction) return base::fail(kSvgProcessingInstructionText);
    if (event.kind != Event::Kind::start) continue;
    // An element with no namespace is accepted and later written under the SVG one.
    if (event.depth > kMaxSvgDepth || !listed(kElements, event.name.local) ||
        !(event.name.space.empty() || event.name.space == kSvgNamespace)) {
      return base::fail(kSvgElementText);
    }
    for (const Attribute& attribute : event.attributes) QUILLET_TRY(check_attribute(attribute, gradients));
  }
  return {};
}

// Prepares a value for double quotes. Tab, line feed and carriage return become character
// references because an XML reader turns the raw characters into spaces in an attribute value.
void append_escaped(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

bool is_display_none(const Event& event) {
  for (const Attribute& attribute : event.attributes) {
    if (attribute.name.local != "display") continue;
    std::string_view value = attribute.value;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\n' ||
                              value.front() == '\r')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n' ||
                              value.back() == '\r')) {
      value.remove_suffix(1);
    }
    if (value == "none") return true;
  }
  return false;
}

// Elements and attributes only; text, comments and namespace prefixes are left behind.
SanitizedSvg write_document(const std::vector<Event>& events) {
  SanitizedSvg out;
  // Views into the names held by `events`, which therefore must not change during the loop. `open`
  // and `hiding` grow and shrink together.
  std::vector<std::string_view> open;
  // How many open elements hide what they hold (not drawn there, or display="none").
  std::vector<bool> hiding;
  // Counts the true entries of `hiding`, so a shape deep inside a hidden group is known as hidden
  // without walking the stack.
  std::size_t hidden = 0;
  for (const Event& event : events) {
    if (event.kind == Event::Kind::end) {
      out.document += "</";
      out.document += open.back();
      out.document += '>';
      open.pop_back();
      if (hiding.back()) --hidden;
      hiding.pop_back();
      continue;
    }
    if (event.kind != Event::Kind::start) continue;
    const bool hides = listed(kNotDrawn, event.name.local) || is_display_none(event);
    if (hidden == 0 && !hides && listed(kShapes, event.name.local)) out.has_shape = true;
    out.document += '<';
    out.document += event.name.local;
    // Only the root declares the namespace; its descendants inherit it, which is why the prefixes
    // can go.
    if (open.empty()) {
      out.document += " xmlns=\"";
      out.document += kSvgNamespace;
      out.document += '"';
    }
    for (const Attribute& attribute : event.attributes) {
      out.document += ' ';
      out.document += attribute.name.local;
      out.document += "=\"";
      append_escaped(out.document, attribute.value);
      out.document += '"';
    }
    out.document += '>';
    open.push_back(event.name.local);
    hiding.push_back(hides);
    if (hides) ++hidden;
  }
  return out;
}

}  // namespace

// Cheap checks run before the parse, and their order fixes which text a drawing with several
// problems gets. The DOCTYPE search covers raw bytes, so the word inside a comment is refused as
// well.
tl::expected<SanitizedSvg, std::string> sanitize_svg_document(std::string_view bytes) {
  if (bytes.size() > kMaxSvgBytes) return base::fail(kSvgTooLargeText);
  if (!base::is_valid_utf8(bytes)) return base::fail(kSvgNotUtf8Text);
  if (bytes.find("<!DOCTYPE") != std::string_view::npos) return base::fail(kSvgDtdText);
  const std::vector<Event> events = QUILLET_TRY(parse_events(bytes));
  // Instructions may precede the root, so the first event is not necessarily an element. The
  // root's name is tested before check_events, so that an HTML page is reported as an unknown
  // format and not as a forbidden element.
  const auto root = std::find_if(events.begin(), events.end(),
                                 [](const Event& event) { return event.kind == Event::Kind::start; });
  if (root == events.end() || root->name.local != "svg") return base::fail(kUnknownIconFormatText);
  QUILLET_TRY(check_events(events));
  return write_document(events);
}

}  // namespace quillet::icons
