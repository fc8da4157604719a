// An HTML tokenizer after the WHATWG tokenization rules, without a tree builder: it hands each
// token to a handler, which may switch it to raw-text or script-data reading after a start
// tag. Character references are decoded in text; attribute values are read but not kept.
// One pass over the input, no recursion: any input finishes in linear time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillet::clipboard_history {

enum class HtmlTokenKind { start_tag, end_tag, characters, comment, doctype, end_of_input };

struct HtmlToken {
  HtmlTokenKind kind = HtmlTokenKind::characters;
  std::string_view name;  // tags: lower-case
  std::string_view text;  // characters: decoded, line breaks normalised to "\n"
  bool self_closing = false;
};

enum class HtmlNext { proceed, raw_text, script_data };

using HtmlTokenHandler = std::function<HtmlNext(const HtmlToken&)>;

// Tokenizes the whole of `input` (UTF-8; bytes outside ASCII pass through as text).
void tokenize_html(std::string_view input, const HtmlTokenHandler& handler);

}  // namespace quillet::clipboard_history
