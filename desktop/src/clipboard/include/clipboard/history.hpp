// The records the clipboard history's capture, store and paste paths pass between them: one
// clipboard format, the capture built from a snapshot, and the window a paste goes to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::clipboard_history {

// One clipboard format as read from the clipboard, stored in the history or written back.
struct ClipboardFormat {
  std::string name;
  std::string bytes;

  friend bool operator==(const ClipboardFormat&, const ClipboardFormat&) = default;
};

using FormatList = std::vector<ClipboardFormat>;

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// What the store keeps beside a snapshot's formats.
struct HistoryCapture {
  std::string text;
  std::string kind;  // "image", "text", "rich" or "files"
  std::vector<std::string> files;
  std::optional<std::string> thumbnail;  // PNG, fits 256 × 256
  std::optional<Dimensions> dimensions;  // of the picture the thumbnail was made from
};

// The window a paste goes to, recorded when a clipboard window session opens.
struct PasteTarget {
  std::uint64_t window = 0;
  std::optional<std::uint64_t> focus;
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
};

}  // namespace quillet::clipboard_history
