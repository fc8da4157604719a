// The system clipboard: the formats its current owner offers, each with its bytes, and a
// sequence number that grows with every change of content. Queries that do not open the
// clipboard (format availability, the sequence number) need no opener.
//
// The open/empty/set/close calls are the station the clipboard history's reader thread works
// with: one opener at a time, an owner window per content, formats registered by name.
// ClipboardModel in platform/testing is the test double, with the hooks of another program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The standard formats the program asks about, by the names the clipboard keeps them under.
inline constexpr std::string_view kClipboardUnicodeText = "CF_UNICODETEXT";
// A list of files (Explorer's copy of files; text/uri-list on a Linux desktop).
// Its block is the names as UTF-16LE units, each ended by a zero unit (file_list_block).
inline constexpr std::string_view kClipboardFileList = "CF_HDROP";

// A window that opens or owns the clipboard; 0 is no window (another program's content).
using ClipboardOwner = std::uint64_t;

struct ClipboardItem {
  std::string format;
  std::string bytes;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual std::uint32_t sequence_number() const = 0;
  // Whether the current content offers `format`, without opening the clipboard.
  virtual bool is_format_available(std::string_view format) const = 0;
  // Replaces the whole content (a later item of the same format wins) and advances the
  // sequence number; the owner becomes `owner` (another program by default).
  virtual void set_contents(std::vector<ClipboardItem> items, ClipboardOwner owner = 0) = 0;

  // ---- the station ----

  // The id of a format: the standard ones by their fixed numbers (CF_TEXT 1, CF_DIB 8,
  // CF_UNICODETEXT 13, CF_HDROP 15, CF_LOCALE 16), any other name registered once at 0xC000
  // and up; 0 when registration is refused.
  virtual std::uint32_t register_format(std::string_view name) = 0;

  // Opens for `owner`; false while another opener holds it.
  virtual bool open(ClipboardOwner owner) = 0;
  // Closes when `owner` holds it open.
  virtual void close(ClipboardOwner owner) = 0;
  // The next calls need the clipboard open by `owner`. Emptying makes `owner` the owner.
  virtual bool empty(ClipboardOwner owner) = 0;
  // Adds a format to the content being written; false when refused (the caller keeps the bytes).
  virtual bool set_data(ClipboardOwner owner, std::string_view format, std::string bytes) = 0;
  // The bytes of a format, read while open; none when missing.
  virtual std::optional<std::string> get_data(ClipboardOwner owner, std::string_view format) const = 0;
  virtual ClipboardOwner owner() const = 0;
};

// The process's clipboard.
Clipboard& system_clipboard();

// The CF_HDROP block of these names, given as UTF-16 units (so that a test can pass a broken
// sequence); file_list_block_utf8 for names in UTF-8.
std::string file_list_block(const std::vector<std::u16string>& names);
std::string file_list_block_utf8(const std::vector<std::string>& names);

// How a picture a system clipboard offers only in another encoding (JPEG, WebP, BMP…) becomes
// the "PNG" format: the program's own decoder, given once before its facilities are chosen.
// It answers the PNG bytes, or none for a picture that does not decode within its limits.
using PictureToPng = std::function<std::optional<std::string>(std::string_view encoded)>;
void set_picture_to_png(PictureToPng convert);
// None when no converter was given, or the picture does not convert.
std::optional<std::string> picture_to_png(std::string_view encoded);
bool converts_pictures();

}  // namespace platform
