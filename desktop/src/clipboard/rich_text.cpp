// The rich-text model's edits (runs, objects, appending a document with its tables mapped)
// and the RTF writer.
#include "clipboard/rich_text.hpp"

#include <algorithm>

#include "clipboard/formats.hpp"

namespace quillet::clipboard_history::rich_text {

namespace {

// Builds and serialises a document held as runs, where a run is text in one format or one embedded
// object. Content enters through append_text and append_object, which also keep length equal to
// the number of UTF-16 units in the runs. append_document first maps the part's fonts and colours
// to indexes in the main tables, then feeds its runs through those same two methods. write_rtf
// puts the tables before the body, because the runs refer to them by index, and plain_units
// flattens the runs to text with ordinary line ends.
constexpr std::string_view kDefaultFontName = "Calibri";

void append_escaped_units(std::string& out, std::u16string_view text) {
  for (const char16_t unit : text) {
    if (unit == u'\\' || unit == u'{' || unit == u'}') {
      out.push_back('\\');
      out.push_back(static_cast<char>(unit));
    } else if (unit == kParagraph) {
      out.append("\\par\r\n");
    } else if (unit == kLineBreak) {
      // The trailing space ends the control word and is swallowed on reading; without it a
      // following "x" would give the word "linex".
      out.append("\\line ");
    } else if (unit == u'\t') {
      out.append("\\tab ");
    } else if (unit == 0x00A0) {
      out.append("\\~");
    } else if (unit == 0x2011) {
      out.append("\\_");
    } else if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {  // outside printable ASCII, control characters included
      out.append("\\u");
      out.append(std::to_string(static_cast<std::int16_t>(unit)));
      out.push_back('?');
    }
  }
}

void append_utf8_escaped(std::string& out, std::string_view name) {
  std::u16string units = utf8_to_utf16(name);
  // A semicolon ends a font table entry, so one inside the name would cut it short.
  std::erase_if(units, [](char16_t unit) { return unit == u';' || unit < 0x20; });
  append_escaped_units(out, units);
}

// \plain comes first because it resets the whole format, font included; after it only the
// attributes that are set need writing. A font index outside the table becomes 0.
void append_format(std::string& out, const Format& format, std::size_t font_count) {
  const int font = format.font >= 0 && static_cast<std::size_t>(format.font) < font_count ? format.font : 0;
  out.append("\\plain\\f");
  out.append(std::to_string(font));
  out.append("\\fs");
  out.append(std::to_string(format.size));
  if (format.bold) out.append("\\b");
  if (format.italic) out.append("\\i");
  if (format.underline) out.append("\\ul");
  if (format.strike) out.append("\\strike");
  if (format.color > 0) {
    out.append("\\cf");
    out.append(std::to_string(format.color));
  }
  // Without this space, text starting with a digit would extend the last number: \fs22 before "5"
  // would read as size 225.
  out.push_back(' ');
}

}  // namespace

void Document::append_text(const Format& format, std::u16string_view text) {
  if (text.empty()) return;
  // Text after an object starts a new run even in the same format, so an object's run never gains
  // text. Equal formats merge, which lets a caller append one unit at a time.
  if (runs.empty() || runs.back().object || runs.back().format != format) runs.push_back(Run{format, {}, {}});
  runs.back().text.append(text);
  length += text.size();
}

void Document::append_object(const Format& format, std::string rtf) {
  runs.push_back(Run{format, std::u16string(1, kObjectMark), std::move(rtf)});
  length += 1;
}

bool append_document(Document& main, const Document& part) {
  // Tested before the tables are touched, so a refused part leaves main unchanged.
  if (main.length + part.length > kTextLimit) return false;
  std::vector<int> font_map;
  for (const auto& font : part.fonts) {
    auto it = std::find(main.fonts.begin(), main.fonts.end(), font);
    // New fonts go at the end, so the indexes held by main's runs stay valid. With main [B] and
    // part [A, B], the map is [1, 0].
    if (it == main.fonts.end()) it = main.fonts.insert(main.fonts.end(), font);
    font_map.push_back(static_cast<int>(it - main.fonts.begin()));
  }
  // Index 0 is a reserved slot; creating it here also makes the search from begin() + 1 valid.
  if (main.colors.empty() && !part.colors.empty()) main.colors.push_back(Color{});
  std::vector<int> color_map;
  for (std::size_t i = 0; i < part.colors.size(); ++i) {
    if (i == 0) {
      color_map.push_back(0);
      continue;
    }
    auto it = std::find(main.colors.begin() + 1, main.colors.end(), part.colors[i]);
    if (it == main.colors.end()) it = main.colors.insert(main.colors.end(), part.colors[i]);
    color_map.push_back(static_cast<int>(it - main.colors.begin()));
  }
  for (const auto& run : part.runs) {
    Format format = run.format;
    // The map turns a part's index into main's; one outside the part's table becomes unset (-1),
    // and a bad colour becomes 0.
    format.font = format.font >= 0 && static_cast<std::size_t>(format.font) < font_map.size() ? font_map[format.font] : -1;
    format.color = format.color > 0 && static_cast<std::size_t>(format.color) < color_map.size() ? color_map[format.color] : 0;
    if (run.object) {
      main.append_object(format, *run.object);
    } else {
      main.append_text(format, run.text);
    }
  }
  return true;
}

std::string write_rtf(const Document& document) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
  if (document.fonts.empty()) {
    out.append("{\\f0\\fnil\\fcharset0 ");
    out.append(kDefaultFontName);
    out.append(";}");
  }
  for (std::size_t i = 0; i < document.fonts.size(); ++i) {
    const Font& font = document.fonts[i];
    out.append("{\\f");
    out.append(std::to_string(i));
    out.append("\\fnil\\fcharset");
    out.append(std::to_string(font.charset));
    if (font.code_page) {
      out.append("\\cpg");
      out.append(std::to_string(*font.code_page));
    }
    out.push_back(' ');
    append_utf8_escaped(out, font.name);
    out.append(";}");
  }
  out.push_back('}');
  if (!document.colors.empty()) {
    // The semicolon right after \colortbl closes entry 0, so the loop starts at 1 and the written
    // positions match the runs' indexes.
    out.append("{\\colortbl;");
    for (std::size_t i = 1; i < document.colors.size(); ++i) {
      const Color& c = document.colors[i];
      out.append("\\red" + std::to_string(c.red) + "\\green" + std::to_string(c.green) + "\\blue" +
                 std::to_string(c.blue) + ";");
    }
    out.push_back('}');
  }
  out.append("\r\n\\pard");
  const std::size_t font_count = std::max<std::size_t>(document.fonts.size(), 1);
  for (const auto& run : document.runs) {
    if (run.object) {
      // The stored RTF goes out verbatim in place of the mark character; the next text run states
      // its full format again.
      out.append(*run.object);
      continue;
    }
    append_format(out, run.format, font_count);
    append_escaped_units(out, run.text);
  }
  out.push_back('}');
  return out;
}

std::u16string plain_units(const Document& document) {
  std::u16string out;
  // The extra sixteenth leaves room for paragraph marks, which grow from one unit to two.
  out.reserve(document.length + document.length / 16);
  for (const auto& run : document.runs) {
    for (const char16_t unit : run.text) {
      if (unit == kParagraph) {
        out.append(u"\r\n");
      } else if (unit == kLineBreak) {
        out.push_back(u'\n');
      } else {
        out.push_back(unit);
      }
    }
  }
  return out;
}

}  // namespace quillet::clipboard_history::rich_text
