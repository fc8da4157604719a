// The system clipboard, as a model: the formats its current owner offers, each with its bytes,
// and a sequence number that grows with every change of content. Queries that do not open the
// clipboard (format availability, the sequence number) are answered here; a test or a writer
// replaces the content as another program copying would.
#pragma once

#include <cstdint>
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
inline constexpr std::string_view kClipboardFileList = "CF_HDROP";

struct ClipboardItem {
  std::string format;
  std::string bytes;
};

class ClipboardModel {
 public:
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
  // sequence number.
  void set_contents(std::vector<ClipboardItem> items);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<ClipboardItem> items_;
  std::uint32_t sequence_ = 1;
};

// The process's clipboard.
ClipboardModel& system_clipboard();

}  // namespace platform
