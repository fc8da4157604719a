// The plain text of an HTML fragment: character data kept as the tokenizer delivers it, the
// content of style, title and script dropped, a line break at the tags that usually break
// lines, all of it under a 2 MiB budget of UTF-16.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "clipboard/html_tokenizer.hpp"

namespace quillet::clipboard_history {

struct HtmlTextSink {
  std::string output;
  std::optional<std::string> skipped_element;
  std::size_t utf16_size = 0;
  bool overflow = false;
};

HtmlNext handle_html_token(HtmlTextSink& sink, const HtmlToken& token);
void append_html_text(HtmlTextSink& sink, std::string_view text);

// The fragment's text trimmed of white space at both ends; "预览文字超过 2 MiB" when the text
// would pass 2 MiB of UTF-16.
tl::expected<std::string, std::string> html_to_preview_text(std::string_view html);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace quillet::clipboard_history
