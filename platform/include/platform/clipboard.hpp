// The system clipboard, as a model: the formats its current owner offers, each with its bytes,
// and a sequence number that grows with every change of content. Queries that do not open the
// clipboard (format availability, the sequence number) are answered here; a test or a writer
// replaces the content as another program copying would.
//
// The open/empty/set/close calls are the station the clipboard history's reader thread works
// with: one opener at a time, an owner window per content, formats registered by name, and the
// test hooks of another program (holding the clipboard open for a while, replacing the content
// right after our write, refusing registrations or blocks).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The standard formats the program asks about, by the names the model keeps them under.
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

class ClipboardModel {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // The time source of a hold by another program (a manual clock's steady time in tests).
  using SteadyNow = std::function<SteadyTime()>;

  // Starts empty with sequence number 1.
  ClipboardModel() = default;
  ClipboardModel(const ClipboardModel&) = delete;
  ClipboardModel& operator=(const ClipboardModel&) = delete;

  std::uint32_t sequence_number() const;
  // Whether the current content offers `format`, without opening the clipboard.
  bool is_format_available(std::string_view format) const;
  // The offered formats in the order the owner put them.
  std::vector<std::string> formats() const;
  std::optional<std::string> data(std::string_view format) const;

  // Replaces the whole content (a later item of the same format wins) and advances the
  // sequence number; the owner becomes `owner` (another program by default).
  void set_contents(std::vector<ClipboardItem> items, ClipboardOwner owner = 0);
  void clear();

  // ---- the station ----

  // The id of a format: the standard ones by their fixed numbers (CF_TEXT 1, CF_DIB 8,
  // CF_UNICODETEXT 13, CF_HDROP 15, CF_LOCALE 16), any other name registered once at 0xC000
  // and up; 0 when registration is refused.
  std::uint32_t register_format(std::string_view name);

  // Opens for `owner`; false while another opener holds it.
  bool open(ClipboardOwner owner);
  // Closes when `owner` holds it open; runs the after-close hook once.
  void close(ClipboardOwner owner);
  // The next calls need the clipboard open by `owner`. Emptying makes `owner` the owner.
  bool empty(ClipboardOwner owner);
  // Adds a format to the content being written; false when refused (the caller keeps the bytes).
  bool set_data(ClipboardOwner owner, std::string_view format, std::string bytes);
  // The bytes of a format, read while open; none when missing.
  std::optional<std::string> get_data(ClipboardOwner owner, std::string_view format) const;
  ClipboardOwner owner() const;

  // ---- what another program does, for tests ----

  // Another program holds the clipboard open until `now()` reaches `until`.
  void hold_by_other(SteadyNow now, SteadyTime until);
  // Registration of new names fails while set.
  void refuse_registrations(bool refuse);
  // The n-th next set_data call (1 = the next one) is refused.
  void refuse_set_data_at(int n);
  // Runs once after the next close by any opener (another program replacing our write).
  void after_next_close(std::function<void()> hook);

 private:
  bool held_by_other_locked() const;

  mutable std::mutex mutex_;
  std::vector<ClipboardItem> items_;
  std::uint32_t sequence_ = 1;
  ClipboardOwner owner_ = 0;
  std::optional<ClipboardOwner> opener_;
  std::vector<std::pair<std::string, std::uint32_t>> registered_;
  bool refuse_registrations_ = false;
  int refuse_set_data_in_ = 0;
  SteadyNow hold_now_;
  SteadyTime hold_until_{};
  std::function<void()> after_close_;
};

// The process's clipboard.
ClipboardModel& system_clipboard();

// The CF_HDROP block of these names, given as UTF-16 units (so that a test can pass a broken
// sequence); file_list_block_utf8 for names in UTF-8.
std::string file_list_block(const std::vector<std::u16string>& names);
std::string file_list_block_utf8(const std::vector<std::string>& names);

}  // namespace platform
