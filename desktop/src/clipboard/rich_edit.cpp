// The converter over the rich-text model, with the control's limits and texts.
#include "clipboard/rich_edit.hpp"

#include <atomic>

#include "base/try.hpp"
#include "clipboard/formats.hpp"

namespace quillet::clipboard_history {

namespace {

// Merges clipboard parts into one rich-text document and gives it back as RTF or plain text. A
// host is started, takes parts through rich_edit_append in the order they should appear, is
// streamed out or read as UTF-8, and is then dropped. The document inside the host is the only
// state the steps share. Sizes are checked on the way in and out, and failures come back as the
// texts below.
constexpr std::string_view kInitialiseText = "无法初始化富文本转换";
constexpr std::string_view kCreateText = "无法创建富文本转换器";
constexpr std::string_view kPartSizeText = "富文本为空或超出合并上限";
constexpr std::string_view kStreamInText = "富文本无法完整合并；未更改剪贴板";
constexpr std::string_view kStreamOutText = "富文本合并超出资源上限；未更改剪贴板";
constexpr std::string_view kRichTextEncodingText = "富文本文字编码无效";

// In bytes, 32 MiB, for each part taken in and for the RTF given out.
constexpr std::size_t kStreamLimit = 33'554'432;
// Also in bytes: 2 MiB of UTF-16 is 1,048,576 units.
constexpr std::size_t kTextOutLimit = 2'097'152;

// Read at each start, so a fault stays in force until it is set back to `none`.
std::atomic<RichEditStartFault> start_fault{RichEditStartFault::none};

// Unicode text in: CR LF, lone CR and lone LF each become one paragraph mark.
std::u16string paragraphs_of(std::u16string units) {
  std::u16string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == u'\r') {
      out.push_back(rich_text::kParagraph);
      // Skips the LF of a CR LF pair, so "a\r\nb" becomes three units and not four.
      if (i + 1 < units.size() && units[i + 1] == u'\n') ++i;
    } else if (units[i] == u'\n') {
      out.push_back(rich_text::kParagraph);
    } else {
      out.push_back(units[i]);
    }
  }
  return out;
}

}  // namespace

void set_rich_edit_start_fault(RichEditStartFault fault) { start_fault.store(fault); }

std::u16string gather_utf16_units_rich(std::string_view bytes) { return gather_utf16_units(bytes); }

tl::expected<RichEditHost, std::string> start_rich_edit_host() {
  switch (start_fault.load()) {
    case RichEditStartFault::initialise: return base::fail(kInitialiseText);
    case RichEditStartFault::create: return base::fail(kCreateText);
    case RichEditStartFault::none: break;
  }
  RichEditHost host;
  host.live = true;
  return host;
}

tl::expected<void, std::string> rich_edit_append(RichEditHost& host, std::string_view bytes, RichEditStream stream) {
  if (bytes.empty() || bytes.size() > kStreamLimit) return base::fail(kPartSizeText);
  if (stream == RichEditStream::unicode_text) {
    const std::u16string units = paragraphs_of(gather_utf16_units_rich(bytes));
    // Counted after line ends are joined: "Intro\r\n" adds 6 units, not 7.
    if (host.document.length + units.size() > rich_text::kTextLimit) return base::fail(kStreamInText);
    // Plain text has no format of its own and continues that of the last run.
    const rich_text::Format format = host.document.runs.empty() ? rich_text::Format{} : host.document.runs.back().format;
    host.document.append_text(format, units);
    return {};
  }
  // The part is read in full before anything is appended, so RTF that cannot be read leaves the
  // document untouched.
  auto part = rich_text::read_rtf(bytes);
  if (!part || !rich_text::append_document(host.document, *part)) return base::fail(kStreamInText);
  return {};
}

tl::expected<std::string, std::string> rich_edit_stream_out(RichEditHost& host, RichEditStream stream) {
  if (stream == RichEditStream::rtf) {
    std::string rtf = rich_text::write_rtf(host.document);
    if (rtf.size() > kStreamLimit) return base::fail(kStreamOutText);
    return rtf;
  }
  const std::u16string units = rich_text::plain_units(host.document);
  if (units.size() * 2 > kTextOutLimit) return base::fail(kStreamOutText);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    // Low byte first, as UTF-16LE: U+4E2D becomes 2D 4E.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Goes through the text stream, so the 2 MiB limit applies here too. A lone surrogate such as
// U+D800 cannot become UTF-8 and gives the encoding error.
tl::expected<std::string, std::string> rich_edit_read_text(RichEditHost& host) {
  const std::string bytes = QUILLET_TRY(rich_edit_stream_out(host, RichEditStream::unicode_text));
  auto text = utf16_to_utf8(gather_utf16_units_rich(bytes));
  if (!text) return base::fail(kRichTextEncodingText);
  return std::move(*text);
}

void drop_rich_edit_host(RichEditHost& host) {
  // Assigning an empty document lets go of the merged content at once, even if the host object
  // lives on.
  host.document = {};
  host.live = false;
}

}  // namespace quillet::clipboard_history
