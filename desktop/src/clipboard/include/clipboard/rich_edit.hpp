// The rich-text converter: RTF or Unicode text streamed in at the end of its content, and its
// content streamed out as RTF or as Unicode text, under the same limits as the hidden RichEdit
// control it stands for on Windows. Created, used and dropped within one call on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "clipboard/rich_text.hpp"

namespace quillet::clipboard_history {

enum class RichEditStream { rtf, unicode_text };

struct RichEditHost {
  rich_text::Document document;
  bool live = false;
};

// What a start fails at, for tests of the callers' paths: the thread's OLE initialisation or
// the control's creation.
enum class RichEditStartFault { none, initialise, create };
void set_rich_edit_start_fault(RichEditStartFault fault);

tl::expected<RichEditHost, std::string> start_rich_edit_host();
tl::expected<void, std::string> rich_edit_append(RichEditHost& host, std::string_view bytes, RichEditStream stream);
tl::expected<std::string, std::string> rich_edit_stream_out(RichEditHost& host, RichEditStream stream);
tl::expected<std::string, std::string> rich_edit_read_text(RichEditHost& host);
void drop_rich_edit_host(RichEditHost& host);

// 16-bit little-endian units two bytes at a time; an odd last byte is dropped.
std::u16string gather_utf16_units_rich(std::string_view bytes);

}  // namespace quillet::clipboard_history
