// The tokenizer's state machine: data, tags and attributes, comments and declarations, raw
// text, and script data with its escaped states; character references in data.
#include "clipboard/html_tokenizer.hpp"

#include <array>
#include <cstdint>

#include "clipboard/formats.hpp"
#include "clipboard/html_entities.hpp"

namespace quillet::clipboard_history {

namespace {

// Cuts HTML into tokens for a handler, byte by byte, without building a tree. tokenize_html
// normalises the newlines and runs a Tokenizer, whose step acts on each byte by the current State
// and whose finish settles what is pending at the end. Text gathers in text_ and is handed over
// before the next token, which keeps tokens in input order. The handler's answer to a start tag
// may switch to raw text or script data, where only an end tag named like last_start_tag_ ends the
// element. Attributes are passed over and not kept.
enum class State {
  data,
  tag_open,
  end_tag_open,
  tag_name,
  before_attribute_name,
  attribute_name,
  after_attribute_name,
  before_attribute_value,
  attribute_value_double,
  attribute_value_single,
  attribute_value_unquoted,
  after_attribute_value,
  self_closing,
  bogus_comment,
  markup_declaration,
  comment_start,
  comment_start_dash,
  comment,
  comment_end_dash,
  comment_end,
  comment_end_bang,
  doctype,
  raw_text,
  raw_less_than,
  raw_end_tag_open,
  raw_end_tag_name,
  script,
  script_less_than,
  script_end_tag_open,
  script_end_tag_name,
  script_escape_start,
  script_escape_start_dash,
  script_escaped,
  script_escaped_dash,
  script_escaped_dash_dash,
  script_escaped_less_than,
  script_escaped_end_tag_open,
  script_escaped_end_tag_name,
  script_double_escape_start,
  script_double_escaped,
  script_double_escaped_dash,
  script_double_escaped_dash_dash,
  script_double_escaped_less_than,
  script_double_escape_end,
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Windows-1252 meanings of the C1 range in numeric references; 0 keeps the number.
constexpr std::array<char32_t, 32> kC1Remap = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// These tests know ASCII only, whatever the C locale; the bytes of a multi-byte character are
// never letters here.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// CR is absent because normalise_newlines has already replaced it.
bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// CR LF and lone CR become LF, as the input stream does before tokenization.
std::string normalise_newlines(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r') {
      // The CR gives the newline and an LF right after it is skipped, so "\r\n\r" becomes two
      // newlines.
      out.push_back('\n');
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// Good for one run. It keeps a view of the input and a reference to the handler, so both must
// outlive it.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, const HtmlTokenHandler& handler) : in_(input), handler_(handler) {}

  // Each byte is passed to step with pos_ already moved past it; reconsume and the look-aheads
  // count on that.
  void run() {
    while (pos_ < in_.size()) step(in_[pos_++]);
    finish();
  }

 private:
  // ---- emitting ----

  void flush_text() {
    // Empty text makes no token, so the emitters can flush without checking.
    if (text_.empty()) return;
    HtmlToken token;
    token.kind = HtmlTokenKind::characters;
    token.text = text_;
    handler_(token);
    text_.clear();
  }

  void emit_simple(HtmlTokenKind kind) {
    // Text before this token must go out first, or the handler would get it after the token.
    flush_text();
    HtmlToken token;
    token.kind = kind;
    handler_(token);
  }

  // Sets state_ itself, so a caller must not set it afterwards: that would undo the switch to raw
  // text or script data.
  void emit_tag() {
    flush_text();
    HtmlToken token;
    token.kind = end_tag_ ? HtmlTokenKind::end_tag : HtmlTokenKind::start_tag;
    token.name = tag_;
    token.self_closing = self_closing_;
    const HtmlNext next = handler_(token);
    // Kept for start tags only, since appropriate_end_tag later compares an end tag with it.
    if (!end_tag_) last_start_tag_ = tag_;
    state_ = State::data;
    // The handler's answer counts for start tags only; after an end tag reading goes on in data.
    if (!end_tag_ && next == HtmlNext::raw_text) state_ = State::raw_text;
    if (!end_tag_ && next == HtmlNext::script_data) state_ = State::script;
  }

  void start_tag(bool end) {
    tag_.clear();
    end_tag_ = end;
    self_closing_ = false;
  }

  // Lets another state judge the same byte, by stepping back so that the next step gets it again.
  // Use it at most once per step, and only towards a state that will consume the byte or pass it
  // on, or the loop would not advance.
  void reconsume(State state) {
    --pos_;
    state_ = state;
  }

  // ---- character references in data ----

  void character_reference() {
    // The "&" is already consumed, so this begins with the byte after it.
    const std::string_view rest = in_.substr(pos_);
    if (!rest.empty() && rest[0] == '#') {
      numeric_reference(rest);
      return;
    }
    // The "&" stays as text and pos_ does not move, so the next byte is read as ordinary data,
    // even when it is "<" or another "&".
    if (rest.empty() || !is_alnum(rest[0])) {
      text_.push_back('&');
      return;
    }
    if (const auto match = match_named_reference(rest)) {
      text_.append(match->text);
      // The length is counted from after the "&". In "&notit;" the match is "not", and "it;"
      // follows as plain text.
      pos_ += match->length;
    } else {
      text_.push_back('&');
    }
  }

  void numeric_reference(std::string_view rest) {
    // Starts at 1 to pass the "#".
    std::size_t i = 1;
    const bool hex = i < rest.size() && (rest[i] == 'x' || rest[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_start = i;
    std::uint32_t value = 0;
    while (i < rest.size() && (hex ? is_hex(rest[i]) : is_digit(rest[i]))) {
      const char c = rest[i];
      const std::uint32_t digit = is_digit(c) ? static_cast<std::uint32_t>(c - '0')
                                              : static_cast<std::uint32_t>(lower(c) - 'a' + 10);
      // Stops growing once it is past 0x10FFFF, so any number of digits fits: the largest result
      // is 0x10FFFF * 16 + 15. The value stays out of range and is replaced below.
      value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + digit;
      ++i;
    }
    // pos_ has not moved, so "#" and what follows are read as text.
    if (i == digits_start) {  // "&#" or "&#x" with no digits stays as it is
      text_.push_back('&');
      return;
    }
    // The semicolon is optional: "&#100" and "&#100;" both give "d".
    if (i < rest.size() && rest[i] == ';') ++i;
    pos_ += i;
    char32_t c = value;
    // Zero, surrogates and numbers past the last code point become U+FFFD, which keeps the output
    // valid UTF-8.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      text_.append(kReplacement);
      return;
    }
    // The table starts at 0x80, so "&#x99;" takes entry 25, U+2122. A zero entry leaves the number
    // as it was.
    if (c >= 0x80 && c <= 0x9F && kC1Remap[c - 0x80] != 0) c = kC1Remap[c - 0x80];
    append_utf8(text_, c);
  }

  // ---- end tags in raw text and script data ----

  bool appropriate_end_tag() const { return !last_start_tag_.empty() && tag_ == last_start_tag_; }

  // In an end tag name state of raw text or script data: `fallback` is the state the text goes
  // back to when the tag is not the one that ends it.
  void text_end_tag_name(char c, State fallback) {
    // The name must be complete and match: inside style, "</b>" remains text and "</style>" ends
    // it.
    if ((is_space(c) || c == '/' || c == '>') && appropriate_end_tag()) {
      if (c == '>') {
        emit_tag();
      } else {
        // What follows the name is passed over like the attributes of any tag, and emit_tag runs
        // at the ">". start_tag(true) has already marked it as an end tag.
        state_ = is_space(c) ? State::before_attribute_name : State::self_closing;
      }
      return;
    }
    if (is_alpha(c)) {
      // The lower-case copy is for comparing; buffer_ keeps the letters as written, in case they
      // turn out to be text.
      tag_.push_back(lower(c));
      buffer_.push_back(c);
      return;
    }
    // The held-back "</" and name return to the text. The byte itself is read again because it can
    // be the "<" of the real end tag, as in "</b</style>".
    text_.append("</");
    text_.append(buffer_);
    reconsume(fallback);
  }

  void text_char(char c) {
    // Raw text and script data show a NUL as U+FFFD, while the data state drops it.
    if (c == '\0') {
      text_.append(kReplacement);
    } else {
      text_.push_back(c);
    }
  }

  void step(char c) {
    switch (state_) {
      case State::data:
        if (c == '&') {
          // References are resolved in this state only, so "&amp;" in raw text or script data
          // stays as written.
          character_reference();
        } else if (c == '<') {
          state_ = State::tag_open;
        } else if (c != '\0') {  // a NUL in data is dropped
          text_.push_back(c);
        }
        break;
      case State::tag_open:
        if (c == '!') {
          state_ = State::markup_declaration;
        } else if (c == '/') {
          state_ = State::end_tag_open;
        } else if (is_alpha(c)) {
          start_tag(false);
          // The first letter is read again, so tag_name stores it in lower case like the others.
          reconsume(State::tag_name);
        } else if (c == '?') {
          reconsume(State::bogus_comment);
        } else {
          // A "<" that opens nothing is text, as in "1 < 2". The next byte is read again as data:
          // in "<<b>" it starts a real tag.
          text_.push_back('<');
          reconsume(State::data);
        }
        break;
      case State::end_tag_open:
        if (is_alpha(c)) {
          start_tag(true);
          reconsume(State::tag_name);
        } else if (c == '>') {
          // "</>" disappears without a token.
          state_ = State::data;
        } else {
          // So "</ p>" becomes a comment up to its ">" and adds no text.
          reconsume(State::bogus_comment);
        }
        break;
      case State::tag_name:
        if (is_space(c)) {
          state_ = State::before_attribute_name;
        } else if (c == '/') {
          state_ = State::self_closing;
        } else if (c == '>') {
          emit_tag();
        } else if (c == '\0') {
          tag_.append(kReplacement);
        } else {
          tag_.push_back(lower(c));
        }
        break;
      case State::before_attribute_name:
        if (is_space(c)) break;
        if (c == '/' || c == '>') {
          // One state handles both the "/" and the ">", here and after a name.
          reconsume(State::after_attribute_name);
        } else {
          state_ = State::attribute_name;  // "=" here starts a name
        }
        break;
      case State::attribute_name:
        if (is_space(c) || c == '/' || c == '>') {
          reconsume(State::after_attribute_name);
        } else if (c == '=') {
          state_ = State::before_attribute_value;
        }
        break;
      case State::after_attribute_name:
        if (is_space(c)) break;
        if (c == '/') {
          state_ = State::self_closing;
        } else if (c == '=') {
          state_ = State::before_attribute_value;
        } else if (c == '>') {
          emit_tag();
        } else {
          // A name after white space starts a new attribute, so the one before it had no value.
          reconsume(State::attribute_name);
        }
        break;
      case State::before_attribute_value:
        if (is_space(c)) break;
        if (c == '"') {
          state_ = State::attribute_value_double;
        } else if (c == '\'') {
          state_ = State::attribute_value_single;
        } else if (c == '>') {
          // A ">" right after "=" ends the tag, with the value missing.
          emit_tag();
        } else {
          reconsume(State::attribute_value_unquoted);
        }
        break;
      case State::attribute_value_double:
        // Only the same quote ends the value, so the ">" in title="a>b" does not end the tag.
        if (c == '"') state_ = State::after_attribute_value;
        break;
      case State::attribute_value_single:
        if (c == '\'') state_ = State::after_attribute_value;
        break;
      case State::attribute_value_unquoted:
        // A "/" is part of an unquoted value, so "<a href=x/>" is not marked as self-closing.
        if (is_space(c)) {
          state_ = State::before_attribute_name;
        } else if (c == '>') {
          emit_tag();
        }
        break;
      case State::after_attribute_value:
        if (is_space(c)) {
          state_ = State::before_attribute_name;
        } else if (c == '/') {
          state_ = State::self_closing;
        } else if (c == '>') {
          emit_tag();
        } else {
          // Attributes may follow each other without a space, as in a="1"b="2".
          reconsume(State::before_attribute_name);
        }
        break;
      case State::self_closing:
        if (c == '>') {
          // Set only when ">" directly follows the "/"; "<br / >" is a plain start tag.
          self_closing_ = true;
          emit_tag();
        } else {
          reconsume(State::before_attribute_name);
        }
        break;
      case State::bogus_comment:
        // The content is not collected, and the first ">" ends it.
        if (c == '>') {
          emit_simple(HtmlTokenKind::comment);
          state_ = State::data;
        }
        break;
      case State::markup_declaration: {
        // Begins at c itself, which step's caller has already passed.
        const std::string_view here = in_.substr(pos_ - 1);
        const auto starts_with_ci = [&](std::string_view word) {
          if (here.size() < word.size()) return false;
          for (std::size_t i = 0; i < word.size(); ++i) {
            // Only the input side is lowered, so the word must be given in lower case.
            if (lower(here[i]) != word[i]) return false;
          }
          return true;
        };
        if (here.starts_with("--")) {
          // c was the first dash; this passes the second.
          ++pos_;
          state_ = State::comment_start;
        } else if (starts_with_ci("doctype")) {
          // c was the first of the seven letters, so six remain.
          pos_ += 6;
          state_ = State::doctype;
        } else {
          // c must be seen again because it can be the ">" of "<!>", which ends the comment at
          // once.
          reconsume(State::bogus_comment);
        }
        break;
      }
      case State::comment_start:
        if (c == '-') {
          state_ = State::comment_start_dash;
        } else if (c == '>') {
          // "<!-->" is a complete, empty comment, and so is "<!--->" in the next state.
          emit_simple(HtmlTokenKind::comment);
          state_ = State::data;
        } else {
          reconsume(State::comment);
        }
        break;
      case State::comment_start_dash:
        if (c == '-') {
          state_ = State::comment_end;
        } else if (c == '>') {
          emit_simple(HtmlTokenKind::comment);
          state_ = State::data;
        } else {
          reconsume(State::comment);
        }
        break;
      case State::comment:
        if (c == '-') state_ = State::comment_end_dash;
        break;
      case State::comment_end_dash:
        // A single dash is content; only two in a row can lead to the end.
        state_ = c == '-' ? State::comment_end : State::comment;
        break;
      case State::comment_end:
        if (c == '>') {
          emit_simple(HtmlTokenKind::comment);
          state_ = State::data;
        } else if (c == '!') {
          state_ = State::comment_end_bang;
        } else if (c != '-') {
          // More dashes keep this state, so "--->" still ends the comment.
          reconsume(State::comment);
        }
        break;
      case State::comment_end_bang:
        if (c == '-') {
          // After "--!" a dash may begin a new end, while ">" closes the comment as "-->" does.
          state_ = State::comment_end_dash;
        } else if (c == '>') {
          emit_simple(HtmlTokenKind::comment);
          state_ = State::data;
        } else {
          reconsume(State::comment);
        }
        break;
      case State::doctype:
        // Quoted identifiers end at ">" too, so the first one ends the declaration.
        if (c == '>') {
          emit_simple(HtmlTokenKind::doctype);
          state_ = State::data;
        }
        break;
      case State::raw_text:
        if (c == '<') {
          state_ = State::raw_less_than;
        } else {
          text_char(c);
        }
        break;
      case State::raw_less_than:
        if (c == '/') {
          // Emptied for each candidate end tag, or letters of an earlier one would return to the
          // text with it.
          buffer_.clear();
          state_ = State::raw_end_tag_open;
        } else {
          text_.push_back('<');
          // The byte is read again because in "<</style>" it is the "<" of the real end tag.
          reconsume(State::raw_text);
        }
        break;
      case State::raw_end_tag_open:
        if (is_alpha(c)) {
          // Overwrites tag_ but not last_start_tag_, which the name is compared with.
          start_tag(true);
          reconsume(State::raw_end_tag_name);
        } else {
          text_.append("</");
          reconsume(State::raw_text);
        }
        break;
      case State::raw_end_tag_name: text_end_tag_name(c, State::raw_text); break;
      case State::script:
        if (c == '<') {
          state_ = State::script_less_than;
        } else {
          text_char(c);
        }
        break;
      case State::script_less_than:
        if (c == '/') {
          buffer_.clear();
          state_ = State::script_end_tag_open;
        } else if (c == '!') {
          // These characters are part of the script's text and go out at once. The escape states
          // change only whether a later "</script>" ends the element: after "<!--" a "<script>"
          // opens an inner level, and the next "</script>" closes that level alone.
          text_.append("<!");
          state_ = State::script_escape_start;
        } else {
          text_.push_back('<');
          reconsume(State::script);
        }
        break;
      case State::script_end_tag_open:
        if (is_alpha(c)) {
          start_tag(true);
          reconsume(State::script_end_tag_name);
        } else {
          text_.append("</");
          reconsume(State::script);
        }
        break;
      case State::script_end_tag_name: text_end_tag_name(c, State::script); break;
      case State::script_escape_start:
        if (c == '-') {
          text_.push_back('-');
          state_ = State::script_escape_start_dash;
        } else {
          reconsume(State::script);
        }
        break;
      case State::script_escape_start_dash:
        if (c == '-') {
          text_.push_back('-');
          // The two dashes count towards "-->" already, so "<!-->" returns to plain script data at
          // its ">".
          state_ = State::script_escaped_dash_dash;
        } else {
          reconsume(State::script);
        }
        break;
      case State::script_escaped:
        if (c == '-') {
          text_.push_back('-');
          state_ = State::script_escaped_dash;
        } else if (c == '<') {
          state_ = State::script_escaped_less_than;
        } else {
          text_char(c);
        }
        break;
      case State::script_escaped_dash:
        if (c == '-') {
          text_.push_back('-');
          state_ = State::script_escaped_dash_dash;
        } else if (c == '<') {
          state_ = State::script_escaped_less_than;
        } else {
          text_char(c);
          state_ = State::script_escaped;
        }
        break;
      case State::script_escaped_dash_dash:
        if (c == '-') {
          text_.push_back('-');
        } else if (c == '<') {
          state_ = State::script_escaped_less_than;
        } else if (c == '>') {
          text_.push_back('>');
          // "-->" ends the escape.
          state_ = State::script;
        } else {
          text_char(c);
          state_ = State::script_escaped;
        }
        break;
      case State::script_escaped_less_than:
        if (c == '/') {
          // At this level "</script>" still ends the element, so the name is gathered and compared
          // as in plain script data.
          buffer_.clear();
          state_ = State::script_escaped_end_tag_open;
        } else if (is_alpha(c)) {
          // From here buffer_ holds the name after "<" in lower case, to be compared with
          // "script"; the text gets each letter as written.
          buffer_.clear();
          text_.push_back('<');
          reconsume(State::script_double_escape_start);
        } else {
          text_.push_back('<');
          reconsume(State::script_escaped);
        }
        break;
      case State::script_escaped_end_tag_open:
        if (is_alpha(c)) {
          start_tag(true);
          reconsume(State::script_escaped_end_tag_name);
        } else {
          text_.append("</");
          reconsume(State::script_escaped);
        }
        break;
      case State::script_escaped_end_tag_name: text_end_tag_name(c, State::script_escaped); break;
      case State::script_double_escape_start:
        if (is_space(c) || c == '/' || c == '>') {
          // Only the exact name opens the inner level: "<b>" or "<scripts>" stays in the escaped
          // state.
          state_ = buffer_ == "script" ? State::script_double_escaped : State::script_escaped;
          text_.push_back(c);
        } else if (is_alpha(c)) {
          buffer_.push_back(lower(c));
          text_.push_back(c);
        } else {
          reconsume(State::script_escaped);
        }
        break;
      case State::script_double_escaped:
        if (c == '-') {
          text_.push_back('-');
          state_ = State::script_double_escaped_dash;
        } else if (c == '<') {
          // Goes out at once, unlike in script_escaped, where the "<" waits because it may begin
          // the end tag. No tag can end the element at this level, so nothing is held back and
          // finish has nothing to add for these states.
          text_.push_back('<');
          state_ = State::script_double_escaped_less_than;
        } else {
          text_char(c);
        }
        break;
      case State::script_double_escaped_dash:
        if (c == '-') {
          text_.push_back('-');
          state_ = State::script_double_escaped_dash_dash;
        } else if (c == '<') {
          text_.push_back('<');
          state_ = State::script_double_escaped_less_than;
        } else {
          text_char(c);
          state_ = State::script_double_escaped;
        }
        break;
      case State::script_double_escaped_dash_dash:
        if (c == '-') {
          text_.push_back('-');
        } else if (c == '<') {
          text_.push_back('<');
          state_ = State::script_double_escaped_less_than;
        } else if (c == '>') {
          text_.push_back('>');
          // Leaves both levels together, so the next "</script>" ends the element.
          state_ = State::script;
        } else {
          text_char(c);
          state_ = State::script_double_escaped;
        }
        break;
      case State::script_double_escaped_less_than:
        if (c == '/') {
          // buffer_ now gathers the name after "</", again in lower case.
          buffer_.clear();
          text_.push_back('/');
          state_ = State::script_double_escape_end;
        } else {
          reconsume(State::script_double_escaped);
        }
        break;
      case State::script_double_escape_end:
        if (is_space(c) || c == '/' || c == '>') {
          // "</script>" goes back one level, to script_escaped, where another one ends the
          // element. Any other name changes nothing.
          state_ = buffer_ == "script" ? State::script_escaped : State::script_double_escaped;
          text_.push_back(c);
        } else if (is_alpha(c)) {
          buffer_.push_back(lower(c));
          text_.push_back(c);
        } else {
          reconsume(State::script_double_escaped);
        }
        break;
    }
  }

  // The end of input in each state: what the rules emit before the end-of-input token.
  void finish() {
    // Only characters held back while a tag was still possible need adding: input that ends in
    // "b</" keeps its "</".
    switch (state_) {
      case State::tag_open: text_.push_back('<'); break;
      case State::end_tag_open: text_.append("</"); break;
      case State::raw_less_than:
      case State::script_less_than:
      case State::script_escaped_less_than: text_.push_back('<'); break;
      case State::raw_end_tag_open:
      case State::script_end_tag_open:
      case State::script_escaped_end_tag_open: text_.append("</"); break;
      case State::raw_end_tag_name:
      case State::script_end_tag_name:
      case State::script_escaped_end_tag_name:
        text_.append("</");
        // The name returns as it was written, not in the lower case of tag_.
        text_.append(buffer_);
        break;
      case State::bogus_comment:
      case State::comment_start:
      case State::comment_start_dash:
      case State::comment:
      case State::comment_end_dash:
      case State::comment_end:
      // An unclosed comment still gives its token, and everything after its opening is gone from
      // the text.
      case State::comment_end_bang: emit_simple(HtmlTokenKind::comment); break;
      case State::doctype: emit_simple(HtmlTokenKind::doctype); break;
      default: break;  // an unfinished tag is dropped
    }
    // Flushes the remaining text first, so this is the last token the handler gets.
    emit_simple(HtmlTokenKind::end_of_input);
  }

  std::string_view in_;
  // The next byte to read, one past the byte that step is working on.
  std::size_t pos_ = 0;
  const HtmlTokenHandler& handler_;
  State state_ = State::data;
  // Text not yet handed over; flush_text empties it.
  std::string text_;
  // The name of the current tag, in lower case where the letters are ASCII.
  std::string tag_;
  bool end_tag_ = false;
  bool self_closing_ = false;
  // Survives end tags and text, and changes only with the next start tag.
  std::string last_start_tag_;
  // Has two uses, both started by clearing it: the name as written in a possible end tag, and the
  // lower-case name in the double-escape states.
  std::string buffer_;
};

}  // namespace

void tokenize_html(std::string_view input, const HtmlTokenHandler& handler) {
  // The tokenizer holds only a view of this copy, so it must live until run returns.
  const std::string normalised = normalise_newlines(input);
  Tokenizer(normalised, handler).run();
}

}  // namespace quillet::clipboard_history
