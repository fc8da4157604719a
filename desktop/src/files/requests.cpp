// The dialog, the clipboard file list and the paste.
#include "files/requests.hpp"

#include <utility>

#include "base/try.hpp"
#include "base/utf8.hpp"

namespace quillet::files {

// The static is initialised once even when several threads make the first call. Taking the lock
// can fail, so callers must test the result, as read_clipboard_files does.
base::Poisonable<std::monostate>& clipboard_read_lock() {
  // Never destroyed: blocking-pool work may still hold it at exit.
  static auto* const lock = new base::Poisonable<std::monostate>();
  return *lock;
}

tl::expected<std::optional<std::vector<std::string>>, std::string> pick_local_files(platform::Shell& shell,
                                                                                   std::string_view owner,
                                                                                   bool reference_only) {
  using platform::FileDialogStatus;
  // The second field allows several files, which is wanted unless a single reference is being
  // picked.
  const auto outcome = shell.pick_files({std::string(owner), !reference_only});
  switch (outcome.status) {
    // Cancelling is a success without a value, so a caller can tell it from an error and need not
    // show a message.
    case FileDialogStatus::cancelled: return std::nullopt;
    case FileDialogStatus::create_failed: return base::fail(kDialogCreateText);
    case FileDialogStatus::options_failed: return base::fail(kDialogOptionsText);
    case FileDialogStatus::show_failed: return base::fail(kDialogShowText);
    case FileDialogStatus::results_failed:
    case FileDialogStatus::item_failed: return base::fail(kDialogResultsText);
    case FileDialogStatus::chosen: break;
  }
  if (outcome.items.empty() || outcome.items.size() > kMaxIntakePaths) return base::fail(kDialogCountText);
  std::vector<std::string> paths;
  paths.reserve(outcome.items.size());
  // One item without a usable path refuses the whole choice; dropping it silently would leave the
  // user with fewer files than were picked.
  for (const auto& item : outcome.items) {
    if (!item) return base::fail(kDialogNotFileText);
    paths.push_back(*item);
  }
  return paths;
}

// Reads pairs of bytes as little-endian units, whatever the alignment of the block. The bytes 41
// 00 00 00 42 00 give "A" and "B", the second without its zero. An empty name between two zeros is
// kept, for file_list_name to refuse, and an odd last byte is ignored.
std::vector<std::u16string> split_file_list(std::string_view block) {
  std::vector<std::u16string> names;
  std::u16string name;
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    // A plain char may be signed, and a byte of 0x80 or more would then spread its sign into the
    // upper half of the unit.
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(block[i]) |
                                            (static_cast<unsigned char>(block[i + 1]) << 8));
    if (unit == 0) {
      names.push_back(std::move(name));
      // A moved-from string has an unspecified value, so it is emptied before the next name is
      // gathered.
      name.clear();
    } else {
      name.push_back(unit);
    }
  }
  if (!name.empty()) names.push_back(std::move(name));
  return names;
}

std::optional<std::string> file_list_name(std::u16string_view units) {
  // The limit counts UTF-16 units, so it is applied before the conversion, which can change the
  // length.
  if (units.empty() || units.size() > kMaxPathUnits) return std::nullopt;
  return base::utf16_to_utf8(units);
}

tl::expected<std::optional<std::vector<std::string>>, std::string> read_clipboard_files(
    platform::Clipboard& clipboard, std::uint32_t sequence) {
  auto held = clipboard_read_lock().lock();
  if (!held) return base::fail(kClipboardBrokenText);
  // Asked before opening, so a clipboard without files is never opened here and cannot report
  // itself busy.
  if (!clipboard.is_format_available(platform::kClipboardFileList)) return std::nullopt;
  if (!clipboard.open(kMainClipboardOwner)) return base::fail(kClipboardBusyText);
  // Closes the clipboard on every return below. It is declared after `held` and so destroyed
  // first, which means the clipboard is closed before the lock is let go.
  struct Closer {
    platform::Clipboard& clipboard;
    ~Closer() { clipboard.close(kMainClipboardOwner); }
  } closer{clipboard};
  // Compared only once the clipboard is open, because other programs cannot change it from then
  // on. Checked any earlier, the content could change between the check and the read.
  if (clipboard.sequence_number() != sequence) return base::fail(kClipboardChangedText);
  const auto block = clipboard.get_data(kMainClipboardOwner, platform::kClipboardFileList);
  if (!block) return base::fail(kFileListUnreadableText);
  const auto units = split_file_list(*block);
  if (units.empty() || units.size() > kMaxIntakePaths) return base::fail(kPathCountText);
  std::vector<std::string> names;
  names.reserve(units.size());
  // A single bad name fails the whole paste, so the result never holds fewer files than the
  // clipboard listed.
  for (const auto& name : units) {
    auto text = file_list_name(name);
    if (!text) return base::fail(kFileListPathText);
    names.push_back(std::move(*text));
  }
  return names;
}

// The order is storage first, then the clipboard lock. The latter is released when
// read_clipboard_files returns, so the slower reading and storing of files does not keep the
// clipboard from others.
tl::expected<std::optional<LocalFileIntake>, std::string> paste_files_blocking(storage::Storage& storage,
                                                                              platform::Clipboard& clipboard,
                                                                              std::uint32_t sequence) {
  using Result = tl::expected<std::optional<LocalFileIntake>, std::string>;
  return storage.run([&](storage::OpenStore& store) -> Result {
    auto paths = QUILLET_TRY(read_clipboard_files(clipboard, sequence));
    // No file list is a success without a value, which lets the caller tell it from a paste that
    // failed.
    if (!paths) return std::nullopt;
    return QUILLET_TRY(intake_local_files(store, *paths, false));
  });
}

}  // namespace quillet::files
