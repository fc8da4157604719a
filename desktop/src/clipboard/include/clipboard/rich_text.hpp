// The rich-text model the converter works on: formatted runs of UTF-16 text with paragraph
// marks, embedded objects kept as their RTF, and the document's font and colour tables. The
// RTF reader turns a document into this form and the writer turns it back; appending one
// document to another merges the tables, so the text of the result is the two texts joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quillet::clipboard_history::rich_text {

// Paragraph marks and line breaks as the model keeps them in run text.
inline constexpr char16_t kParagraph = u'\r';
inline constexpr char16_t kLineBreak = u'\v';
inline constexpr char16_t kObjectMark = 0xFFFC;

// The text limit of a document, in UTF-16 units.
inline constexpr std::size_t kTextLimit = 2'097'152;

struct Font {
  std::string name;
  int charset = 0;
  std::optional<int> code_page;  // \cpg, when the table gives one

  friend bool operator==(const Font&, const Font&) = default;
};

struct Color {
  int red = 0;
  int green = 0;
  int blue = 0;

  friend bool operator==(const Color&, const Color&) = default;
};

struct Format {
  int font = -1;   // into the fonts; -1: the first one
  int size = 24;   // half points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int color = 0;   // into the colours; 0: automatic

  friend bool operator==(const Format&, const Format&) = default;
};

struct Run {
  Format format;
  std::u16string text;
  std::optional<std::string> object;  // an embedded object's RTF group; its text is kObjectMark

  friend bool operator==(const Run&, const Run&) = default;
};

struct Document {
  std::vector<Font> fonts;
  std::vector<Color> colors;  // index 0 is the automatic colour
  std::vector<Run> runs;
  std::size_t length = 0;     // UTF-16 units in all runs

  // Appends `text` with `format`, joining the last run when its format matches.
  void append_text(const Format& format, std::u16string_view text);
  void append_object(const Format& format, std::string rtf);
};

// Reads one RTF document; the failure text is for tests and logs.
tl::expected<Document, std::string> read_rtf(std::string_view rtf);
// Appends `part` to `main`, mapping its fonts and colours into main's tables; fails (and
// changes nothing) when the result would pass the text limit.
bool append_document(Document& main, const Document& part);
// The document as one RTF file.
std::string write_rtf(const Document& document);
// The text as UTF-16 units: paragraph marks as "\r\n", line breaks as "\n", objects U+FFFC.
std::u16string plain_units(const Document& document);

}  // namespace quillet::clipboard_history::rich_text
