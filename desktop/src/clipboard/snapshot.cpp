// Opening, reading and writing the clipboard station for the reader thread.
#include "clipboard/snapshot.hpp"

#include <array>
#include <thread>

#include "base/try.hpp"
#include "clipboard/formats.hpp"

namespace quillet::clipboard_history {

namespace {

constexpr std::string_view kChangedText = "剪贴板已变化";
constexpr std::string_view kBusyText = "剪贴板正被占用";
constexpr std::string_view kRegisterText = "无法注册剪贴板格式";
constexpr std::string_view kMissingText = "来源未提供剪贴板格式";
constexpr std::string_view kBlockSizeText = "剪贴板格式为空或超出资源上限";
constexpr std::string_view kSnapshotSizeText = "剪贴板内容超过 64 MiB";
constexpr std::string_view kOperationIdText = "剪贴板操作标识无效";
constexpr std::string_view kCancelledText = "剪贴板操作已取消";
constexpr std::string_view kEmptyFailedText = "无法更新剪贴板";
constexpr std::string_view kPartialWriteText = "剪贴板未完整写入，请重试";
constexpr std::string_view kReplacedText = "剪贴板已被其他应用替换；未关联本次输出";

// Four waits allow five attempts; a caller that never gets the clipboard has slept 20 + 40 + 80 +
// 160 = 300 ms.
constexpr std::array<std::chrono::milliseconds, 4> kRetryWaits{
    std::chrono::milliseconds(20), std::chrono::milliseconds(40), std::chrono::milliseconds(80),
    std::chrono::milliseconds(160)};

// The station's own sleep takes precedence, which lets a test count waits without real time;
// without one the calling thread blocks.
void wait(const Station& station, std::chrono::milliseconds duration) {
  if (station.sleep) {
    station.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

// Whether the owner marked the content as secret. Read with the clipboard open.
bool marked_secret(const Station& station) {
  const auto& clipboard = station.clipboard;
  // Presence alone decides for these two formats; their bytes are not read.
  if (clipboard.is_format_available(kExcludeFromMonitoring) || clipboard.is_format_available(kViewerIgnore)) return true;
  if (clipboard.is_format_available(kIncludeInHistory)) {
    const auto value = clipboard.get_data(station.owner, kIncludeInHistory);
    // Doubt counts as secret: an unreadable value, fewer than four bytes, or four leading zero
    // bytes all hide the content. 01 00 00 00 lets it through.
    if (!value || value->size() < 4 || value->substr(0, 4) == std::string(4, '\0')) return true;
  }
  if (clipboard.is_format_available(kPasswordManagerHint)) {
    const auto value = clipboard.get_data(station.owner, kPasswordManagerHint);
    // A prefix match, so trailing bytes such as a terminator after "secret" do not matter. A hint
    // that is present but unreadable also counts as secret.
    if (!value || value->starts_with("secret")) return true;
  }
  return false;
}

}  // namespace

// With check_sequence false, expected_sequence is ignored. With it true, the number is compared
// before each attempt, so a change during a wait ends the retries with kChangedText instead of
// opening newer content.
tl::expected<OpenClipboard, std::string> open_clipboard_with_retry(const Station& station, bool check_sequence,
                                                                   std::uint32_t expected_sequence) {
  // Attempt 0 runs at once; attempts 1 to 4 first sleep kRetryWaits[0] to kRetryWaits[3], hence
  // the <= and the index minus one.
  for (std::size_t attempt = 0; attempt <= kRetryWaits.size(); ++attempt) {
    if (attempt > 0) wait(station, kRetryWaits[attempt - 1]);
    if (check_sequence && station.clipboard.sequence_number() != expected_sequence) return base::fail(kChangedText);
    if (station.clipboard.open(station.owner)) return OpenClipboard(station.clipboard, station.owner);
  }
  return base::fail(kBusyText);
}

std::uint32_t clipboard_format_id(const Station& station, std::string_view name) {
  return station.clipboard.register_format(name);
}

// Needs the clipboard already open. The limit is inclusive, and an empty block is refused with the
// same text as an oversized one.
tl::expected<std::string, std::string> read_clipboard_format_bytes(const Station& station, std::string_view name,
                                                                   std::size_t limit) {
  auto bytes = station.clipboard.get_data(station.owner, name);
  if (!bytes) return base::fail(kMissingText);
  if (bytes->empty() || bytes->size() > limit) return base::fail(kBlockSizeText);
  return std::move(*bytes);
}

// Three outcomes: an error, an empty optional when there is nothing to record, or a filled
// snapshot.
tl::expected<std::optional<ClipboardSnapshot>, std::string> read_clipboard_snapshot(const Station& station,
                                                                                    std::uint32_t expected_sequence) {
  OpenClipboard open = QUILLET_TRY(open_clipboard_with_retry(station, true, expected_sequence));
  // Another program may have written between the comparison in the retry loop and the successful
  // open, so the number is compared again once the clipboard is held.
  if (station.clipboard.sequence_number() != expected_sequence) return base::fail(kChangedText);
  // Secrets are never read into the history: to the reader this is a change without formats.
  if (marked_secret(station)) return std::optional<ClipboardSnapshot>();
  ClipboardSnapshot snapshot;
  std::size_t total = 0;
  for (const auto& capture : kCaptureFormats) {
    // An id of 0 means registration failed, and that ends the whole read even if the format is not
    // on the clipboard.
    if (clipboard_format_id(station, capture.name) == 0) return base::fail(kRegisterText);
    if (!station.clipboard.is_format_available(capture.name)) continue;
    std::string bytes = QUILLET_TRY(read_clipboard_format_bytes(station, capture.name, capture.read_limit));
    // Summed before the block is stored: three blocks of 30 MiB give 30, 60, 90 and stop at the
    // third.
    total += bytes.size();
    if (total > k64MiB) return base::fail(kSnapshotSizeText);
    snapshot.formats.push_back({std::string(capture.name), std::move(bytes)});
  }
  // The marker is optional: if it cannot be registered or read, the snapshot simply goes on
  // without one.
  if (clipboard_format_id(station, kMarkerFormat) != 0 && station.clipboard.is_format_available(kMarkerFormat)) {
    if (auto marker = read_clipboard_format_bytes(station, kMarkerFormat, kMarkerLimit)) snapshot.marker = std::move(*marker);
  }
  if (station.clipboard.sequence_number() != expected_sequence) return base::fail(kChangedText);
  // A marker alone does not make a snapshot.
  if (snapshot.formats.empty()) return std::optional<ClipboardSnapshot>();
  QUILLET_TRY(check_clipboard_payload(snapshot.formats));
  return std::optional<ClipboardSnapshot>(std::move(snapshot));
}

tl::expected<std::uint32_t, std::string> write_clipboard_formats(const Station& station, const FormatList& formats,
                                                                 std::string_view operation_id,
                                                                 const SessionGuard& guard) {
  QUILLET_TRY(check_clipboard_payload(formats));
  // Refused before the clipboard is touched, because a longer marker could not be read back under
  // the same limit below.
  if (operation_id.size() > kMarkerLimit) return base::fail(kOperationIdText);
  // The blocks are the caller's copies until the clipboard accepts them.
  std::vector<ClipboardFormat> blocks = formats;
  blocks.push_back({std::string(kMarkerFormat), std::string(operation_id)});
  // All names are registered before the clipboard is emptied, so a failure here leaves the
  // previous content in place.
  for (const auto& block : blocks) {
    if (clipboard_format_id(station, block.name) == 0) return base::fail(kRegisterText);
  }
  {
    OpenClipboard open = QUILLET_TRY(open_clipboard_with_retry(station, false, 0));
    // Checked after the open, which may have waited up to 300 ms, and right before the old content
    // is destroyed. From here on a cancellation has no effect.
    const bool cancelled = guard.cancel_token && guard.cancel_token->load();
    if (cancelled || (guard.current_generation && guard.current_generation->load() != guard.generation)) {
      return base::fail(kCancelledText);
    }
    if (!station.clipboard.empty(station.owner)) return base::fail(kEmptyFailedText);
    for (auto& block : blocks) {
      // A refusal part-way empties the clipboard again, so that a subset of the formats is not
      // left behind as if it were the whole output.
      if (!station.clipboard.set_data(station.owner, block.name, std::move(block.bytes))) {
        (void)station.clipboard.empty(station.owner);
        return base::fail(kPartialWriteText);
      }
    }
  }
  // The first open ended with its scope, so another program may have written in between. Owner and
  // marker must both still match before the sequence number is reported as belonging to this
  // write.
  OpenClipboard check = QUILLET_TRY(open_clipboard_with_retry(station, false, 0));
  if (station.clipboard.owner() != station.owner) return base::fail(kReplacedText);
  std::string marker = QUILLET_TRY(read_clipboard_format_bytes(station, kMarkerFormat, kMarkerLimit));
  if (marker != operation_id) return base::fail(kReplacedText);
  return station.clipboard.sequence_number();
}

}  // namespace quillet::clipboard_history
