// The HTML text sink and the fragment-to-text conversion over the tokenizer.
#include "clipboard/html_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/try.hpp"

namespace quillet::clipboard_history {

namespace {

// Reduces an HTML fragment to plain preview text. html_to_preview_text runs the tokenizer with
// handle_html_token as its callback, then trims what was collected. Between tokens the sink holds
// the state: the output, its running UTF-16 size, the overflow flag and the name of the element
// being skipped. The value returned for a start tag tells the tokenizer how to read on, so text in
// style, title and script arrives as characters that the sink can drop.
constexpr std::string_view kPreviewTooLargeText = "预览文字超过 2 MiB";
// Counts UTF-16 bytes, not the UTF-8 bytes of the output, which can be more: "中" takes three there
// and counts two.
constexpr std::size_t kBudget = 2'097'152;

// Both the start and the end tag can break the line. Tags not listed, such as h4 or ul, leave the
// text joined.
constexpr std::array<std::string_view, 10> kBlockTags = {"p", "br", "li", "tr", "td", "th", "h1", "h2", "h3", "div"};
constexpr std::array<std::string_view, 3> kSkippedElements = {"style", "title", "script"};

bool contains(const auto& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The code point that starts `text` at `i` and its length; a bad byte counts as one character.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(text[i]);
  const auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[i + k]) & 0x3F); };
  if (b < 0x80) return {b, 1};
  // A sequence cut off by the end of the text fails these length checks and reaches the last
  // return, which reads no further byte.
  if (b >= 0xC0 && b < 0xE0 && i + 1 < text.size()) return {(b & 0x1F) << 6 | cont(1), 2};
  if (b >= 0xE0 && b < 0xF0 && i + 2 < text.size()) return {(b & 0x0F) << 12 | cont(1) << 6 | cont(2), 3};
  if (b >= 0xF0 && i + 3 < text.size()) return {(b & 0x07) << 18 | cont(1) << 12 | cont(2) << 6 | cont(3), 4};
  return {0xFFFD, 1};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t utf16_bytes(std::string_view text) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = decode_at(text, i);
    bytes += c >= 0x10000 ? 4 : 2;
    i += length;
  }
  return bytes;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto [c, length] = decode_at(text, start);
    if (!is_white_space(c)) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Walks back over continuation bytes to the start of the last character: for U+3000, E3 80 80,
    // that is two bytes more.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<std::uint8_t>(text[begin]) & 0xC0) == 0x80) --begin;
    const auto [c, length] = decode_at(text, begin);
    // The character must end exactly at end; otherwise stray or already trimmed bytes were read
    // with it, and trimming stops.
    if (!is_white_space(c) || begin + length != end) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

void append_html_text(HtmlTextSink& sink, std::string_view text) {
  if (sink.overflow) return;
  const std::size_t size = utf16_bytes(text);
  // Text that does not fit is left out whole, and the flag makes later calls return at once.
  if (sink.utf16_size + size > kBudget) {
    sink.overflow = true;
    return;
  }
  sink.utf16_size += size;
  sink.output.append(text);
}

HtmlNext handle_html_token(HtmlTextSink& sink, const HtmlToken& token) {
  switch (token.kind) {
    case HtmlTokenKind::start_tag:
    case HtmlTokenKind::end_tag: {
      const bool start = token.kind == HtmlTokenKind::start_tag;
      // Only the end tag of the same name stops the skipping.
      if (!start && sink.skipped_element == token.name) sink.skipped_element.reset();
      if (start && contains(kSkippedElements, token.name)) {
        sink.skipped_element = std::string(token.name);
        return token.name == "script" ? HtmlNext::script_data : HtmlNext::raw_text;
      }
      // In "<p>a</p><p>b</p>" the first "</p>" adds the break and the next "<p>" finds it there,
      // so the result has one newline.
      if (!sink.skipped_element && contains(kBlockTags, token.name) && !sink.output.empty() &&
          sink.output.back() != '\n') {
        append_html_text(sink, "\n");
      }
      return HtmlNext::proceed;
    }
    case HtmlTokenKind::characters:
      if (!sink.skipped_element) append_html_text(sink, token.text);
      return HtmlNext::proceed;
    default: return HtmlNext::proceed;
  }
}

tl::expected<std::string, std::string> html_to_preview_text(std::string_view html) {
  // The byte order mark is not white space to trim_white_space and would stay in the text.
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  HtmlTextSink sink;
  tokenize_html(html, [&sink](const HtmlToken& token) { return handle_html_token(sink, token); });
  // Checked before trimming, so white space at the ends counts against the budget too.
  if (sink.overflow) return base::fail(kPreviewTooLargeText);
  return std::string(trim_white_space(sink.output));
}

}  // namespace quillet::clipboard_history
