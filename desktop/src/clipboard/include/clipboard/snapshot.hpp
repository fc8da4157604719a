// Clipboard access of the reader thread: opening with retries, reading a snapshot of the
// capture formats with the marker of the program's own writes, and writing a payload with
// that marker. Runs on the thread that owns `Station::owner`; the retries sleep that thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "clipboard/history.hpp"
#include "platform/clipboard.hpp"

namespace quillet::clipboard_history {

struct Station {
  platform::Clipboard& clipboard;
  platform::ClipboardOwner owner = 0;
  // Waits between open attempts; the thread sleeps unless a test moves a manual clock.
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct ClipboardSnapshot {
  FormatList formats;  // capture order, 1 to 8
  std::optional<std::string> marker;
};

// Abandons a write whose session was cancelled or whose service has shut down since.
struct SessionGuard {
  std::shared_ptr<std::atomic<bool>> cancel_token;
  std::uint64_t generation = 0;
  std::shared_ptr<const std::atomic<std::uint64_t>> current_generation;
};

// Closes the clipboard when it goes.
class OpenClipboard {
 public:
  OpenClipboard(platform::Clipboard& clipboard, platform::ClipboardOwner owner)
      : clipboard_(&clipboard), owner_(owner) {}
  OpenClipboard(OpenClipboard&& other) noexcept : clipboard_(std::exchange(other.clipboard_, nullptr)), owner_(other.owner_) {}
  OpenClipboard& operator=(OpenClipboard&&) = delete;
  ~OpenClipboard() { close(); }
  void close() {
    if (clipboard_) std::exchange(clipboard_, nullptr)->close(owner_);
  }

 private:
  platform::Clipboard* clipboard_;
  platform::ClipboardOwner owner_;
};

tl::expected<OpenClipboard, std::string> open_clipboard_with_retry(const Station& station, bool check_sequence,
                                                                   std::uint32_t expected_sequence);
// 0 when registration fails.
std::uint32_t clipboard_format_id(const Station& station, std::string_view name);
// The bytes of an offered format, with the clipboard open.
tl::expected<std::string, std::string> read_clipboard_format_bytes(const Station& station, std::string_view name,
                                                                   std::size_t limit);
// Nothing when no capture format is present.
tl::expected<std::optional<ClipboardSnapshot>, std::string> read_clipboard_snapshot(const Station& station,
                                                                                    std::uint32_t expected_sequence);
// The clipboard sequence number after the write.
tl::expected<std::uint32_t, std::string> write_clipboard_formats(const Station& station, const FormatList& formats,
                                                                 std::string_view operation_id,
                                                                 const SessionGuard& guard);

}  // namespace quillet::clipboard_history
