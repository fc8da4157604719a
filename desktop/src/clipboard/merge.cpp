// Merging entries: files, texts, HTML pieces and RTF through the converter, visited from the
// last chosen entry to the first.
#include "clipboard/merge.hpp"

#include <algorithm>
#include <cstdio>

#include "base/try.hpp"
#include "clipboard/derived.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/fragments.hpp"
#include "clipboard/html_text.hpp"
#include "clipboard/rich_edit.hpp"

namespace quillet::clipboard_history {

namespace {

constexpr std::string_view kNoEntriesText = "请选择历史记录";
constexpr std::string_view kTooManyFilesText = "合并最多支持 256 个文件；未更改剪贴板";
constexpr std::string_view kFilesMixedText = "文件与其他内容无法合并；请分别选择";
constexpr std::string_view kMergedTooLargeText = "合并文字超过 2 MiB；未更改剪贴板";
constexpr std::string_view kNoPlainTextText = "部分记录没有可用纯文本；未更改剪贴板";
constexpr std::string_view kEmptyHtmlText = "部分 HTML 内容为空，无法完整合并；未更改剪贴板";
constexpr std::string_view kUnreadableRtfText = "部分 RTF 内容无法读取，无法完整合并；未更改剪贴板";
constexpr std::string_view kRtfMismatchText = "富文本无法完整合并；未更改剪贴板";
constexpr std::string_view kNoCommonFormatText = "所选类型无法完整合并；请分别选择或使用纯文本粘贴";

// Counts paths over all entries together, repeats included. `kTooManyFilesText` spells out the
// same number, so the two must change together.
constexpr std::size_t kMaxFiles = 256;

// Puts the separator between parts only, never at the end. An empty part still keeps its
// separators: "a", "" and "b" joined with "-" give "a--b".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// Scans the original text once and never looks again at what it inserted, so `to` may contain
// `from`, as in "&" to "&amp;". `from` must not be empty: the search would match at `start` each
// time and the loop would not advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// Zero padding keeps the width fixed, so the header in `build_cf_html` has the same length
// whatever the offsets are.
std::string ten_digits(std::size_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%010zu", value);
  return buffer;
}

// A converter that is dropped on every path.
struct RichEditConverter {
  RichEditHost host;
  ~RichEditConverter() { drop_rich_edit_host(host); }
};

// Builds the result in one main converter and proves each RTF part by comparing plain text before
// and after the append. `visited` and `texts` must be parallel, as `texts[i]` is the plain text of
// `visited[i]`. Any mismatch or converter error abandons the whole merge.
tl::expected<std::string, std::string> merge_rich_text(const std::vector<const FormatList*>& visited,
                                                       const std::vector<std::string>& texts) {
  RichEditHost started = QUILLET_TRY(start_rich_edit_host());
  RichEditConverter main{std::move(started)};
  for (std::size_t i = 0; i < visited.size(); ++i) {
    if (i > 0) QUILLET_TRY(rich_edit_append(main.host, utf8_to_utf16le("\r\n"), RichEditStream::unicode_text));
    const ClipboardFormat* rtf = find_format(*visited[i], kRtfFormat);
    if (!rtf) {
      // An entry with neither RTF nor text adds nothing itself, but the separator before it stays.
      if (!texts[i].empty()) {
        QUILLET_TRY(rich_edit_append(main.host, utf8_to_utf16le(texts[i]), RichEditStream::unicode_text));
      }
      continue;
    }
    // A separate converter shows what this RTF reads as on its own. It is dropped at the end of
    // each round, so at most two converters exist at a time.
    RichEditHost second = QUILLET_TRY(start_rich_edit_host());
    RichEditConverter part{std::move(second)};
    QUILLET_TRY(rich_edit_append(part.host, rtf->bytes, RichEditStream::rtf));
    // Must be read before the append below. It already includes the line break added at the top of
    // the loop, so `before + its_text` is exactly what `after` should hold.
    const std::string before = QUILLET_TRY(rich_edit_read_text(main.host));
    const std::string its_text = QUILLET_TRY(rich_edit_read_text(part.host));
    // RTF that reads as blank while the entry does have text means content would be lost silently,
    // so the merge is refused. If both are blank, nothing is lost and the merge goes on.
    if (trim_white_space(its_text).empty() && !trim_white_space(texts[i]).empty()) {
      return base::fail(kUnreadableRtfText);
    }
    QUILLET_TRY(rich_edit_append(main.host, rtf->bytes, RichEditStream::rtf));
    const std::string after = QUILLET_TRY(rich_edit_read_text(main.host));
    // Line endings are normalized on both sides, so a CR in one reading and a CRLF in the other do
    // not count as a mismatch.
    if (normalize_line_endings(after) != normalize_line_endings(before + its_text)) return base::fail(kRtfMismatchText);
  }
  return rich_edit_stream_out(main.host, RichEditStream::rtf);
}

}  // namespace

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CRLF pair becomes one LF because the LF after it is skipped; a lone CR becomes LF too.
    // "a\r\nb\rc\n" gives "a\nb\nc\n".
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The offsets are byte counts from the start of the output. The header takes 105 bytes and `kOpen`
// 32, so the fragment starts at 137; `kClose` takes another 32, so the HTML ends at 169 + n.
// Changing any header line or either constant means recomputing them. The final null lies outside
// EndHTML, which makes the total 170 + n bytes.
std::string build_cf_html(std::string_view fragment) {
  constexpr std::string_view kOpen = "<html><body><!--StartFragment-->";
  constexpr std::string_view kClose = "<!--EndFragment--></body></html>";
  const std::size_t n = fragment.size();
  std::string out = "Version:1.0\r\nStartHTML:" + ten_digits(105) + "\r\nEndHTML:" + ten_digits(169 + n) +
                    "\r\nStartFragment:" + ten_digits(137) + "\r\nEndFragment:" + ten_digits(137 + n) + "\r\n";
  out.append(kOpen);
  out.append(fragment);
  out.append(kClose);
  out.push_back('\0');
  return out;
}

tl::expected<std::string, std::string> entry_html_piece(const FormatList& entry, std::string_view plain_text) {
  if (const ClipboardFormat* html = find_format(entry, kHtmlFormat)) {
    std::string fragment = QUILLET_TRY(extract_html_fragment(html->bytes));
    if (trim_white_space(fragment).empty()) return base::fail(kEmptyHtmlText);
    return fragment;
  }
  std::string piece(plain_text);
  // The ampersand must go first, or the "&" of a fresh "&lt;" would be escaped again. CRLF must
  // likewise go before lone CR, or one line break would become two "<br>".
  replace_all(piece, "&", "&amp;");
  replace_all(piece, "<", "&lt;");
  replace_all(piece, ">", "&gt;");
  replace_all(piece, "\r\n", "\n");
  replace_all(piece, "\r", "\n");
  replace_all(piece, "\n", "<br>");
  return piece;
}

ClipboardFormat build_unicode_text_format(std::string_view text) {
  return {std::string(kUnicodeText), utf8_to_utf16le(text) + std::string(2, '\0')};
}

ClipboardFormat build_file_drop_format(const std::vector<std::string>& paths) {
  std::string bytes;
  // The fixed 20-byte DROPFILES header: the offset of the path list (20, just past the header),
  // the drop point and its area flag (all 0), and 1 for wide characters. The shifts write each
  // field low byte first.
  for (const std::uint32_t field : {20u, 0u, 0u, 0u, 1u}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(field >> (8 * i)));
  }
  for (const auto& path : paths) bytes += utf8_to_utf16le(path) + std::string(2, '\0');
  // This second null ends the list; each path already carries its own. For "/a" the total is 20 +
  // 4 + 2 + 2 = 28 bytes.
  bytes.append(2, '\0');
  return {std::string(kFileDrop), std::move(bytes)};
}

tl::expected<FormatList, std::string> merge_history_entries(const std::vector<FormatList>& entries, bool plain) {
  if (entries.empty()) return base::fail(kNoEntriesText);
  for (const auto& entry : entries) {
    QUILLET_TRY(check_clipboard_payload(entry));
    QUILLET_TRY(check_file_list_paths(entry));
  }
  // The checks above come first, so even a single entry returned as stored is refused when its
  // payload or its files fail them. With `plain` a single entry takes the full path below.
  if (entries.size() == 1 && !plain) return entries.front();

  // Pointers into `entries`, last chosen first. Files, texts and pieces below all follow this
  // order.
  std::vector<const FormatList*> visited;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) visited.push_back(&*it);

  std::vector<std::string> paths;
  std::size_t with_files = 0;
  for (const auto* entry : visited) {
    auto list = QUILLET_TRY(derive_file_list(*entry));
    if (!list.empty()) ++with_files;
    paths.insert(paths.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  // `entries` is not empty here, so equality means that every entry has files. One entry without
  // files among others that have them is refused further down.
  if (with_files == visited.size()) {
    if (paths.size() > kMaxFiles) return base::fail(kTooManyFilesText);
    FormatList result = {plain ? build_unicode_text_format(join(paths, "\r\n")) : build_file_drop_format(paths)};
    QUILLET_TRY(check_clipboard_payload(result));
    if (plain && result[0].bytes.size() > k2MiB) return base::fail(kMergedTooLargeText);
    return result;
  }
  if (with_files > 0) return base::fail(kFilesMixedText);

  std::vector<std::string> texts;
  for (const auto* entry : visited) texts.push_back(QUILLET_TRY(rtf_to_plain_text(*entry)));
  FormatList result;
  // One empty text drops the combined text from a rich merge, since a joined text would leave that
  // entry out unnoticed. The size limit counts UTF-16 bytes with the terminating null, not
  // characters.
  if (std::none_of(texts.begin(), texts.end(), [](const std::string& t) { return t.empty(); })) {
    ClipboardFormat text = build_unicode_text_format(join(texts, "\r\n"));
    if (text.bytes.size() > k2MiB) return base::fail(kMergedTooLargeText);
    if (plain) return FormatList{std::move(text)};
    result.push_back(std::move(text));
  } else if (plain) {
    return base::fail(kNoPlainTextText);
  }

  // The three tests do not depend on the order.
  const bool rich = any_non_text_format(entries);
  const bool html = all_html_or_text_only(entries);
  const bool rtf = all_rtf_or_text_only(entries);
  if (!rich) {
    QUILLET_TRY(check_clipboard_payload(result));
    return result;
  }
  if (html) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < visited.size(); ++i) pieces.push_back(QUILLET_TRY(entry_html_piece(*visited[i], texts[i])));
    result.push_back({std::string(kHtmlFormat), build_cf_html(join(pieces, "<br>"))});
  }
  if (rtf) {
    std::string merged = QUILLET_TRY(merge_rich_text(visited, texts));
    result.push_back({std::string(kRtfFormat), std::move(merged)});
  }
  if (!html && !rtf) return base::fail(kNoCommonFormatText);
  QUILLET_TRY(check_clipboard_payload(result));
  return result;
}

}  // namespace quillet::clipboard_history
