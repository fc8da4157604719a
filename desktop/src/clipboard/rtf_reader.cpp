// The RTF reader: groups on an explicit stack, control words and symbols, destinations that
// are skipped or read as tables, \uN with its fallback, \'hh and 8-bit text in the code page
// of the current font, and \pict / \object groups kept whole as objects. Bounded: one pass,
// a group depth limit and the document's text limit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "base/try.hpp"
#include "clipboard/code_pages.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/rich_text.hpp"

namespace quillet::clipboard_history::rich_text {

namespace {

// Scans RTF once from front to back and builds a document from it. The main loop hands each byte
// to group, control or text handling, and the resulting characters meet in put, which sends them
// to the document, to a font name or nowhere, depending on the destination of the innermost group.
// 8-bit bytes wait in a buffer so that multi-byte characters decode together; they must be flushed
// before the format, group or destination they belong to changes. Runs carry the font numbers of
// the input until the end, when these are turned into table indexes.
constexpr std::size_t kMaxDepth = 1024;
// Longer words are still consumed whole but compared by their first 32 letters, which is more than
// any word known here has.
constexpr std::size_t kMaxWordLength = 32;

// Where the content of a group goes. Under skip and object, words other than \bin are not
// interpreted; an object is copied from the input when its group closes.
enum class Destination { text, skip, font_table, color_table, object };

struct Group {
  Format format;
  int uc = 1;
  Destination destination = Destination::text;
  bool first_word = true;    // nothing but control symbols seen in this group yet
  bool ignorable = false;    // the group started with \*
  std::size_t start = 0;     // offset of its "{"
};

// The number is the one the input uses after \f, which may have gaps and is not the position in
// the list.
struct TableFont {
  int number = 0;
  Font font;
};

// Code page of an RTF \fcharset.
std::optional<std::uint32_t> charset_code_page(int charset) {
  // No value means that the caller uses the document's own code page, as for an unknown charset.
  // With charset 134 the bytes d6 d0 are decoded in 936 and give 中.
  switch (charset) {
    case 0: case 1: return std::nullopt;  // the document's ANSI code page
    case 2: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return std::nullopt;
  }
}

// Dropped even without \*. With fldinst listed, a field loses its instruction and keeps its
// visible result.
constexpr std::array<std::string_view, 30> kSkippedDestinations = {
    "stylesheet", "info",      "header",          "headerl",     "headerr",  "headerf",    "footer",
    "footerl",    "footerr",   "footerf",         "footnote",    "fldinst",  "listtable",  "listoverridetable",
    "rsidtbl",    "generator", "xmlnstbl",        "themedata",   "colorschememapping", "latentstyles",
    "datastore",  "filetbl",   "revtbl",          "pgdsctbl",    "mmathPr",  "fchars",     "lchars",
    "template",   "private",   "userprops"};

// Good for one run: the position only moves forward and the finished document is moved out.
class Reader {
 public:
  explicit Reader(std::string_view rtf) : in_(rtf) {}

  tl::expected<Document, std::string> run() {
    // This prefix also guarantees that the first byte opens a group, which the rest relies on.
    if (!in_.starts_with("{\\rtf")) return base::fail("not RTF");
    while (pos_ < in_.size() && !done_) {
      const char c = in_[pos_];
      if (c == '{') {
        QUILLET_TRY(open_group());
      } else if (c == '}') {
        close_group();
      } else if (c == '\\') {
        QUILLET_TRY(control());
      } else if (c == '\r' || c == '\n') {
        // Raw line ends only lay out the file. They give no text and use up no fallback character.
        ++pos_;
      } else {
        ++pos_;
        QUILLET_TRY(text_byte(static_cast<unsigned char>(c)));
      }
    }
    // Input may end with groups still open; bytes waiting for decoding then still belong to the
    // innermost one.
    QUILLET_TRY(flush_bytes());
    // Catches what put did not report: a last unit or an object that crossed the limit with no
    // further text after it.
    if (doc_.length > kTextLimit) return base::fail("text limit");
    finish_fonts();
    return std::move(doc_);
  }

 private:
  Group& top() { return stack_.back(); }

  // Waiting bytes are flushed first because they belong to the enclosing group and its format.
  tl::expected<void, std::string> open_group() {
    QUILLET_TRY(flush_bytes());
    // 1024 groups may be open at once; the next brace fails, which bounds the stack on input made
    // of braces.
    if (stack_.size() >= kMaxDepth) return base::fail("groups nested too deeply");
    // A destination word comes first in its group: after a child group it is an ordinary word.
    if (!stack_.empty()) top().first_word = false;
    // The destination is inherited too, so everything nested in a skipped group is skipped and
    // everything nested in an object stays part of it.
    Group group = stack_.empty() ? Group{} : top();
    group.first_word = true;
    group.ignorable = false;
    group.start = pos_;
    stack_.push_back(group);
    ++pos_;
    skip_ = 0;
    return {};
  }

  // The flush must come before the pop, since put works on the top group. Its result is dropped as
  // this method cannot fail; a crossed limit stays recorded in the flag.
  void close_group() {
    (void)flush_bytes();
    ++pos_;
    if (stack_.empty()) return;
    const Group closed = top();
    stack_.pop_back();
    skip_ = 0;
    // Only the outermost object group is stored, nested ones being inside its range already. The
    // position is past the closing brace, so for {\rtf1 a{\pict\bin4 ab}c}b} the object is
    // {\pict\bin4 ab}c}.
    if (closed.destination == Destination::object &&
        (stack_.empty() || top().destination != Destination::object)) {
      doc_.append_object(closed.format, std::string(in_.substr(closed.start, pos_ - closed.start)));
      check_limit();
    }
    // Ends an entry that has its own group. A \* group inside the entry has the skip destination
    // and so does not end it early.
    if (closed.destination == Destination::font_table && !stack_.empty() &&
        top().destination == Destination::font_table) {
      commit_font();
    }
    if (stack_.empty()) done_ = true;  // anything after the document's own group is not read
  }

  // Only records the excess, since an object is added where no error can be returned; put fails at
  // the next text unit.
  void check_limit() {
    if (doc_.length > kTextLimit) over_limit_ = true;
  }

  // ---- control words and symbols ----

  tl::expected<void, std::string> control() {
    ++pos_;  // the backslash
    if (pos_ >= in_.size()) return {};
    const char c = in_[pos_];
    if (!is_letter(c)) {
      ++pos_;
      return symbol(c);
    }
    const std::size_t word_start = pos_;
    while (pos_ < in_.size() && is_letter(in_[pos_])) ++pos_;
    std::string_view word = in_.substr(word_start, std::min(pos_ - word_start, kMaxWordLength));
    std::optional<int> param;
    bool negative = false;
    // The minus belongs to the word only before a digit. In \b-x it stays in the input and becomes
    // text.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && is_digit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    if (pos_ < in_.size() && is_digit(in_[pos_])) {
      std::int64_t value = 0;
      int digits = 0;
      while (pos_ < in_.size() && is_digit(in_[pos_])) {
        // Ten digits cannot overflow 64 bits; further ones are consumed but ignored. 99999999999
        // is cut to 9999999999 and then clamped to 2147483647.
        if (digits++ < 10) value = value * 10 + (in_[pos_] - '0');
        ++pos_;
      }
      value = std::clamp<std::int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX);
      param = static_cast<int>(value);
    }
    // One space is the delimiter and vanishes; a second one is text, which is how "\b0  caf" keeps
    // its gap.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    return word_(word, param);
  }

  static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  tl::expected<void, std::string> symbol(char c) {
    if (stack_.empty()) return {};
    switch (c) {
      case '\\': case '{': case '}':
        if (skip_ > 0) {
          --skip_;
          return {};
        }
        return text_char(static_cast<unsigned char>(c));
      case '~': return unicode(0x00A0);
      case '_': return unicode(0x2011);
      case '-': return consume_fallback();
      case '*':
        // The first-word mark stays set, so the word after \* can still choose the destination.
        top().ignorable = true;
        return {};
      case '\'': {
        // Only hex digits belong to it, so that a brace after a short \' still closes its group.
        const int high = pos_ < in_.size() ? hex_value(in_[pos_]) : -1;
        if (high < 0) return {};
        ++pos_;
        const int low = pos_ < in_.size() ? hex_value(in_[pos_]) : -1;
        if (low < 0) return {};
        ++pos_;
        if (skip_ > 0) {
          --skip_;
          return {};
        }
        return byte(static_cast<unsigned char>(high * 16 + low));
      }
      // A backslash before a line end means \par. Of a CR LF pair, the LF is then passed over by
      // the main loop.
      case '\r': case '\n': return paragraph(kParagraph);
      case '\t': return unicode(u'\t');
      default: return {};
    }
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The order of the tests matters: destinations are chosen first, table words go to their tables,
  // and what remains acts on the text format.
  tl::expected<void, std::string> word_(std::string_view word, std::optional<int> param) {
    if (stack_.empty()) return {};
    Group& group = top();
    const bool first = group.first_word;
    group.first_word = false;
    // Handled before skipped and object groups return, because the raw bytes may contain braces
    // that would otherwise end the group.
    if (word == "bin") return binary(param.value_or(0));
    if (group.destination == Destination::skip || group.destination == Destination::object) return {};

    // Destinations: only as the group's first word.
    if (first) {
      if (word == "fonttbl") return set_destination(Destination::font_table);
      if (word == "colortbl") {
        color_ = Color{};
        color_set_ = false;
        return set_destination(Destination::color_table);
      }
      if (word == "pict" || word == "object") return set_destination(Destination::object);
      // An unknown destination is skipped only when marked with \*. Thus \*\shppict is dropped
      // with its picture, while the picture inside \nonshppict is kept.
      if (std::find(kSkippedDestinations.begin(), kSkippedDestinations.end(), word) != kSkippedDestinations.end() ||
          group.ignorable) {
        return set_destination(Destination::skip);
      }
    }
    if (group.destination == Destination::font_table) return font_table_word(word, param);
    if (group.destination == Destination::color_table) return color_table_word(word, param);

    // Bytes waiting for their code page belong to the format before this word.
    QUILLET_TRY(flush_bytes());
    // A missing number means 1, so \b switches bold on just as \b1 does, and \b0 switches it off.
    const int value = param.value_or(1);
    Format& f = group.format;
    if (word == "par" || word == "sect" || word == "page") return paragraph(kParagraph);
    if (word == "line") return paragraph(kLineBreak);
    if (word == "tab") return unicode(u'\t');
    if (word == "u") {
      // Without a number nothing is emitted and no fallback is skipped, so the characters after it
      // remain text.
      if (!param) return {};
      // Numbers above 32767 are commonly written as negative: -10240 becomes 55296, the unit
      // 0xD800.
      const char16_t unit = static_cast<char16_t>(value < 0 ? value + 65536 : value);
      QUILLET_TRY(unicode(unit, false));
      skip_ = static_cast<std::size_t>(std::max(group.uc, 0));
      return {};
    }
    if (word == "uc") {
      group.uc = std::clamp(value, 0, 16);
      return {};
    }
    if (word == "ansicpg") {
      document_code_page_ = static_cast<std::uint32_t>(std::max(value, 0));
      return {};
    }
    if (word == "mac") document_code_page_ = 10000;
    if (word == "pc") document_code_page_ = 437;
    if (word == "pca") document_code_page_ = 850;
    if (word == "deff") default_font_ = value;
    if (word == "b") f.bold = value != 0;
    if (word == "i") f.italic = value != 0;
    if (word == "ul") f.underline = value != 0;
    if (word == "ulnone") f.underline = false;
    if (word == "strike") f.strike = value != 0;
    if (word == "fs") f.size = std::clamp(value, 1, 3276);
    if (word == "cf") f.color = std::max(value, 0);
    // Still the number from the input; finish_fonts replaces it once the whole table is known.
    if (word == "f") f.font = value;
    if (word == "plain") f = Format{};
    static constexpr std::array<std::pair<std::string_view, char16_t>, 12> kCharacters = {{
        {"emdash", 0x2014}, {"endash", 0x2013}, {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005},
        {"bullet", 0x2022}, {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
        {"zwj", 0x200D}, {"zwnj", 0x200C}}};
    for (const auto& [name, unit] : kCharacters) {
      if (word == name) return unicode(unit);
    }
    // Formatting words fall through to here, so they too count as one fallback character.
    return consume_fallback();
  }

  tl::expected<void, std::string> set_destination(Destination destination) {
    QUILLET_TRY(flush_bytes());
    top().destination = destination;
    return {};
  }

  // \binN: N raw bytes that belong to the current destination (an object keeps them whole).
  tl::expected<void, std::string> binary(int length) {
    const std::size_t n = static_cast<std::size_t>(std::max(length, 0));
    // The delimiting space is already gone, so counting starts at the first raw byte. A length
    // beyond the input stops at its end.
    pos_ = std::min(in_.size(), pos_ + n);
    return {};
  }

  // A control word counts as one character of a \uN fallback.
  tl::expected<void, std::string> consume_fallback() {
    if (skip_ > 0) --skip_;
    return {};
  }

  // ---- tables ----

  tl::expected<void, std::string> font_table_word(std::string_view word, std::optional<int> param) {
    if (word == "f") {
      // Tables without a group per font: a new \f starts the next entry.
      if (font_started_) commit_font();
      font_entry_ = TableFont{param.value_or(0), {}};
      font_started_ = true;
    } else if (word == "fcharset") {
      font_entry_.font.charset = param.value_or(0);
    } else if (word == "cpg") {
      font_entry_.font.code_page = param.value_or(0);
    } else if (word == "u") {
      QUILLET_TRY(unicode(static_cast<char16_t>(param.value_or(0) < 0 ? *param + 65536 : param.value_or(0)), false));
      skip_ = static_cast<std::size_t>(std::max(top().uc, 0));
    }
    return {};
  }

  // Reached from a semicolon, a closing brace or the next \f. The flush puts waiting name bytes in
  // first, and the started flag makes a second call for the same entry do nothing.
  void commit_font() {
    (void)flush_bytes();
    if (!font_started_) return;
    std::string name = font_name_;
    while (!name.empty() && (name.back() == ' ' || name.back() == ';')) name.pop_back();
    font_entry_.font.name = std::move(name);
    font_name_.clear();
    font_started_ = false;
    // The first entry of a number holds; looked up by number so that a long table stays linear.
    if (font_index_.try_emplace(font_entry_.number, table_fonts_.size()).second) table_fonts_.push_back(font_entry_);
  }

  tl::expected<void, std::string> color_table_word(std::string_view word, std::optional<int> param) {
    // Components outside 0 to 255 are clamped rather than refused.
    const int value = std::clamp(param.value_or(0), 0, 255);
    if (word == "red") color_.red = value;
    if (word == "green") color_.green = value;
    if (word == "blue") color_.blue = value;
    color_set_ = true;
    return {};
  }

  // ---- text ----

  std::uint32_t current_code_page() {
    // A font's name is decoded with the entry being built, which is not in the index yet.
    if (!stack_.empty() && top().destination == Destination::font_table) {
      if (font_entry_.font.code_page) return static_cast<std::uint32_t>(*font_entry_.font.code_page);
      if (auto cp = charset_code_page(font_entry_.font.charset)) return *cp;
      return document_code_page_;
    }
    // An explicit \cpg wins over the charset, and the document's code page comes last. The lookup
    // runs for each 8-bit byte, hence the index instead of a search through the table.
    const int number = stack_.empty() || top().format.font < 0 ? default_font_ : top().format.font;
    if (const auto found = font_index_.find(number); found != font_index_.end()) {
      const Font& font = table_fonts_[found->second].font;
      if (font.code_page) return static_cast<std::uint32_t>(*font.code_page);
      if (auto cp = charset_code_page(font.charset)) return *cp;
    }
    return document_code_page_;
  }

  tl::expected<void, std::string> text_byte(unsigned char c) {
    if (stack_.empty()) return {};
    if (c == '\t') return unicode(u'\t');
    // Other control bytes vanish without using up a fallback character.
    if (c < 0x20) return {};
    if (skip_ > 0) {
      --skip_;
      return {};
    }
    if (c < 0x80) return text_char(c);
    return byte(c);
  }

  // Bytes are collected because one character may need two of them, as d6 d0 does in 936. A change
  // of code page flushes first, so the buffer holds bytes of one code page.
  tl::expected<void, std::string> byte(unsigned char c) {
    top().first_word = false;
    const std::uint32_t cp = current_code_page();
    if (!bytes_.empty() && bytes_code_page_ != cp) QUILLET_TRY(flush_bytes());
    bytes_code_page_ = cp;
    bytes_.push_back(static_cast<char>(c));
    return {};
  }

  tl::expected<void, std::string> flush_bytes() {
    if (bytes_.empty()) return {};
    std::string bytes = std::move(bytes_);
    // Emptied before the units are put: a semicolon among them leads through commit_font back into
    // this method.
    bytes_.clear();
    auto text = decode_code_page(bytes_code_page_, bytes);
    // Bytes invalid in their own code page are read as 1252 instead of failing the document.
    if (!text) text = decode_code_page(1252, bytes);
    const std::u16string units = utf8_to_utf16(*text);
    for (const char16_t unit : units) QUILLET_TRY(put(unit));
    return {};
  }

  tl::expected<void, std::string> text_char(unsigned char c) {
    // Needed here as well as in put, since the colour table branch returns early: in {ic\pict 00}
    // the letters must stop \pict from starting an object.
    if (!stack_.empty()) top().first_word = false;
    if (!stack_.empty() && top().destination == Destination::color_table) {
      // Each semicolon ends one colour. The one right after \colortbl makes entry 0, so in
      // ;\red0\green0\blue0;\red255\green0\blue0; the red is \cf2.
      if (c == ';') {
        doc_.colors.push_back(color_set_ ? color_ : Color{});
        color_ = Color{};
        color_set_ = false;
      }
      return {};
    }
    // Earlier 8-bit bytes must reach the text before this character to keep the order.
    QUILLET_TRY(flush_bytes());
    return put(static_cast<char16_t>(c));
  }

  tl::expected<void, std::string> unicode(char16_t unit, bool counts_as_fallback = true) {
    if (counts_as_fallback && skip_ > 0) {
      --skip_;
      return {};
    }
    QUILLET_TRY(flush_bytes());
    return put(unit);
  }

  tl::expected<void, std::string> paragraph(char16_t mark) {
    QUILLET_TRY(flush_bytes());
    // A paragraph or line break is always kept and ends any fallback still being skipped.
    skip_ = 0;
    return put(mark);
  }

  tl::expected<void, std::string> put(char16_t unit) {
    if (stack_.empty()) return {};
    Group& group = top();
    group.first_word = false;  // a destination word comes before any text
    switch (group.destination) {
      case Destination::text: {
        if (over_limit_) return base::fail("text limit");
        const char16_t one[1] = {unit};
        doc_.append_text(group.format, std::u16string_view(one, 1));
        check_limit();
        return {};
      }
      case Destination::font_table:
        if (unit == u';') {
          commit_font();
        } else {
          append_unit_utf8(font_name_, unit);
        }
        return {};
      // Skipped groups, objects and colour tables take no characters from here.
      default: return {};
    }
  }

  // Font names are short; a lone surrogate there is dropped.
  void append_unit_utf8(std::string& out, char16_t unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) return;
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      // Three bytes cover the rest of the 16-bit range: U+5B8B gives E5 AE 8B.
      out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }

  // Font numbers of the runs become indexes into the document's font list.
  void finish_fonts() {
    // The list keeps the order of table_fonts_, so the positions in font_index_ hold for it too.
    // With fonts \f0 and \f13, a run in \f13 gets index 1.
    for (const auto& font : table_fonts_) doc_.fonts.push_back(font.font);
    const auto index_of = [&](int number) {
      const auto found = font_index_.find(number);
      return found == font_index_.end() ? -1 : static_cast<int>(found->second);
    };
    const int fallback = index_of(default_font_);
    for (auto& run : doc_.runs) {
      const int index = run.format.font < 0 ? fallback : index_of(run.format.font);
      // A number missing from the table takes the default font, or -1 when that is missing as
      // well.
      run.format.font = index < 0 ? fallback : index;
      if (run.format.color < 0 || static_cast<std::size_t>(run.format.color) >= doc_.colors.size()) run.format.color = 0;
    }
  }

  // A view of the caller's bytes, which must stay alive until run returns.
  std::string_view in_;
  std::size_t pos_ = 0;
  bool done_ = false;
  bool over_limit_ = false;
  std::vector<Group> stack_;
  Document doc_;
  std::size_t skip_ = 0;
  std::uint32_t document_code_page_ = 1252;
  int default_font_ = 0;
  std::vector<TableFont> table_fonts_;
  std::unordered_map<int, std::size_t> font_index_;  // number -> its entry in table_fonts_
  TableFont font_entry_;
  // True from an entry's \f until it is committed.
  bool font_started_ = false;
  std::string font_name_;
  Color color_;
  bool color_set_ = false;
  std::string bytes_;
  // The code page of all the bytes waiting in bytes_; meaningless while that is empty.
  std::uint32_t bytes_code_page_ = 0;
};

}  // namespace

// Uses a fresh reader for each call; on failure the error text comes back and no partial document.
tl::expected<Document, std::string> read_rtf(std::string_view rtf) {
  return Reader(rtf).run();
}

}  // namespace quillet::clipboard_history::rich_text
