// The collect snapshot's clipboard read, its HTML and screenshot forms, and the image import.
#include "files/collect.hpp"

#include <algorithm>
#include <utility>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "files/file_read.hpp"
#include "files/requests.hpp"
#include "image/still_image.hpp"
#include "platform/files.hpp"
#include "storage/assets.hpp"
#include "storage/unicode_lower.hpp"

namespace quillet::files {
namespace {

// Turns the clipboard's contents into either a list of image byte strings or a piece of text with
// optional HTML. read_collect_snapshot takes the read lock, opens the clipboard, confirms its
// sequence number and uses the first format offered, in the order files, PNG, DIB, text. Once a
// format is chosen, a failure in it ends the read instead of trying the next one.
// import_collected_images is a separate later step that puts such images into storage.
constexpr std::string_view kPngFormat = "PNG";
constexpr std::string_view kDibFormat = "CF_DIB";
constexpr std::string_view kHtmlFormat = "HTML Format";

bool is_blank(std::string_view text) { return storage::trim_unicode_white_space(text).empty(); }

// Closes an already opened clipboard when the scope ends, on error returns too. Create it only
// after open has succeeded.
class OpenedClipboard {
 public:
  explicit OpenedClipboard(platform::Clipboard& clipboard) : clipboard_(&clipboard) {}
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  ~OpenedClipboard() { close(); }
  void close() {
    if (clipboard_ != nullptr) clipboard_->close(kMainClipboardOwner);
    // Clearing the pointer makes a second close do nothing, so the destructor is harmless after an
    // early close.
    clipboard_ = nullptr;
  }

 private:
  platform::Clipboard* clipboard_;
};

tl::expected<std::string, std::string> read_clipboard_block(platform::Clipboard& clipboard,
                                                            std::string_view format) {
  auto block = clipboard.get_data(kMainClipboardOwner, format);
  if (!block) return base::fail(kBlockUnreadableText);
  // An empty block is refused with the same message as one over the image limit; the limit applies
  // to text and HTML blocks as well.
  if (block->empty() || block->size() > image::kMaxImageBytes) return base::fail(kBlockSizeText);
  return std::move(*block);
}

bool offers_registered(platform::Clipboard& clipboard, std::string_view name) {
  // A registered format has to get its number first; zero means registration failed, and
  // availability is then not asked.
  return clipboard.register_format(name) != 0 && clipboard.is_format_available(name);
}

tl::expected<std::vector<std::string>, std::string> collected_paths(platform::Clipboard& clipboard) {
  const auto block = clipboard.get_data(kMainClipboardOwner, platform::kClipboardFileList);
  if (!block) return base::fail(kCollectFilesUnreadableText);
  const auto units = split_file_list(*block);
  // The list is taken whole or not at all: too many names, or one bad name below, fails the read
  // without dropping entries.
  if (units.empty() || units.size() > kMaxCollectImages) return base::fail(kCollectFileCountText);
  std::vector<std::string> paths;
  for (const auto& name : units) {
    auto path = file_list_name(name);
    if (!path) return base::fail(kCollectPathText);
    // A local path on this system is an absolute one.
    if (path->empty() || !platform::path_from_utf8(*path).is_absolute()) return base::fail(kCollectNotLocalText);
    paths.push_back(std::move(*path));
  }
  return paths;
}

tl::expected<std::string, std::string> read_collected_file(const std::string& path) {
  // Never through a final link, and never waiting on a FIFO or a device.
  auto opened = open_local_file(platform::path_from_utf8(path), false);
  if (!opened) return base::fail(kCollectFilesUnreadableText);
  // Folders, devices and empty files get the same message as files that are too large.
  if (!opened->status.is_regular_file() || opened->status.size == 0 || opened->status.size > image::kMaxImageBytes) {
    return base::fail(image::kImageTooLargeText);
  }
  // Asks for one byte over the limit, so a file that grew after its size was taken is noticed
  // instead of being cut off at the limit.
  auto bytes = read_up_to(opened->descriptor, image::kMaxImageBytes + 1);
  if (!bytes) return base::fail(kCollectFilesUnreadableText);
  if (bytes->size() > image::kMaxImageBytes) return base::fail(image::kImageTooLargeText);
  return std::move(*bytes);
}

tl::expected<CollectedText, std::string> collected_text(platform::Clipboard& clipboard) {
  CollectedText out;
  if (clipboard.is_format_available(platform::kClipboardUnicodeText)) {
    const std::string block = QUILLET_TRY(read_clipboard_block(clipboard, platform::kClipboardUnicodeText));
    std::u16string units;
    // Joins byte pairs, low byte first: 0x64 0x27 becomes 0x2764. An odd last byte is ignored. The
    // casts to unsigned char keep bytes above 0x7F from turning negative and setting the high
    // bits.
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
      const auto unit = static_cast<char16_t>(static_cast<unsigned char>(block[i]) |
                                              (static_cast<unsigned char>(block[i + 1]) << 8));
      // The text ends at its first zero unit; whatever the block holds after it is not text.
      if (unit == 0) break;
      units.push_back(unit);
    }
    auto text = base::utf16_to_utf8(units);
    if (!text) return base::fail(kTextEncodingText);
    out.text = std::move(*text);
  }
  if (offers_registered(clipboard, kHtmlFormat)) {
    const std::string block = QUILLET_TRY(read_clipboard_block(clipboard, kHtmlFormat));
    auto fragment = extract_html_fragment(block);
    // HTML without a usable fragment matters only when there is no plain text to fall back on. A
    // block that cannot be read at all has already ended the read above.
    if (fragment) {
      out.html = std::move(*fragment);
    } else if (is_blank(out.text)) {
      return tl::unexpected(std::move(fragment.error()));
    }
  }
  if (is_blank(out.text) && is_blank(out.html)) return base::fail(kNothingToCollectText);
  return out;
}

}  // namespace

// The caller passes the sequence number it saw earlier, and the read fails if the clipboard has
// changed since.
tl::expected<CollectedClipboard, std::string> read_collect_snapshot(platform::Clipboard& clipboard,
                                                                    std::uint32_t sequence, const CollectWait& wait) {
  auto held = clipboard_read_lock().lock();
  if (!held) return base::fail(kCollectLockBrokenText);
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    // Four waits of 20, 40, 80 and 160 ms, 300 ms in all, come between the five attempts. With an
    // empty wait function the attempts follow each other at once.
    if (attempt > 0 && wait) wait(std::chrono::milliseconds(20 << (attempt - 1)));
    opened = clipboard.open(kMainClipboardOwner);
  }
  if (!opened) return base::fail(kCollectBusyText);
  // Declared after the lock, so it is destroyed first: the clipboard is closed before another
  // reader can take the lock.
  OpenedClipboard open(clipboard);
  // Compared only once the clipboard is open, so a change made during the waits above is caught.
  if (clipboard.sequence_number() != sequence) return base::fail(kCollectChangedText);

  if (clipboard.is_format_available(platform::kClipboardFileList)) {
    const auto paths = QUILLET_TRY(collected_paths(clipboard));
    // The files are read with the clipboard closed, still under the lock.
    open.close();
    std::vector<std::string> images;
    for (const auto& path : paths) images.push_back(QUILLET_TRY(read_collected_file(path)));
    return CollectedClipboard(std::move(images));
  }
  if (offers_registered(clipboard, kPngFormat)) {
    // The PNG bytes are passed on undecoded; only their size has been checked here.
    return CollectedClipboard(std::vector<std::string>{QUILLET_TRY(read_clipboard_block(clipboard, kPngFormat))});
  }
  if (clipboard.is_format_available(kDibFormat)) {
    const std::string block = QUILLET_TRY(read_clipboard_block(clipboard, kDibFormat));
    // A DIB is converted before it is returned, under the same size limit as the other images.
    return CollectedClipboard(std::vector<std::string>{QUILLET_TRY(decode_dib_screenshot(block, image::kMaxImageBytes))});
  }
  return CollectedClipboard(QUILLET_TRY(collected_text(clipboard)));
}

tl::expected<std::vector<StoredImage>, std::string> import_collected_images(storage::Storage& storage,
                                                                           const std::vector<std::string>& images) {
  // All images are stored within one run call, in the order given. The first failure ends the loop
  // and returns its error in place of a partial list.
  return storage.run([&](storage::OpenStore& store) -> tl::expected<std::vector<StoredImage>, std::string> {
    std::vector<StoredImage> stored;
    for (const auto& bytes : images) stored.push_back(QUILLET_TRY(storage::store_image_asset(store, bytes)));
    return stored;
  });
}

}  // namespace quillet::files
