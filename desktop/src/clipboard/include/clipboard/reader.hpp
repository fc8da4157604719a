// The `clipboard-reader` thread: its bounded request queue, the change notice that queues a
// capture, the loop that serves captures and uses one at a time, and the recognition of the
// thread's own clipboard writes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "clipboard/history.hpp"
#include "platform/clipboard.hpp"

namespace quillet::clipboard_history {

struct Shared;
class Service;

inline constexpr std::size_t kReaderQueueRoom = 16;
inline constexpr std::size_t kRecentOwnWrites = 16;
inline constexpr std::string_view kServiceBrokenText = "剪贴板服务不可用";
inline constexpr std::string_view kServiceEndingText = "剪贴板采集正在结束";
inline constexpr std::string_view kServiceNotStartedText = "剪贴板服务未启动";
inline constexpr std::string_view kQueueFullText = "剪贴板采集队列已满";
inline constexpr std::string_view kCaptureBusyText = "剪贴板采集繁忙，部分复制未记录";
inline constexpr std::string_view kReaderStartFailedText = "剪贴板采集无法启动；便笺仍可使用";
inline constexpr std::string_view kReadFailedText = "本次剪贴板读取失败；已有历史已保留";
inline constexpr std::string_view kBuildFailedText = "本次剪贴板格式无效或超限；未保存不完整记录";
inline constexpr std::string_view kUseCancelledText = "剪贴板操作已取消";
inline constexpr std::string_view kTargetGoneBeforeWriteText = "原目标窗口已关闭或改变；未发送粘贴";
inline constexpr std::string_view kNoPasteTargetText = "没有可粘贴的目标窗口";

using UseReply = tl::expected<void, std::string>;

struct CaptureRequest {
  bool offer_link = false;
  std::uint64_t link_counter = 0;
  std::uint64_t generation = 0;
  std::uint32_t sequence = 0;
};

struct UseRequest {
  FormatList formats;
  std::shared_ptr<std::atomic<bool>> cancel_token = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> focus_token = std::make_shared<std::atomic<bool>>(false);
  PasteTarget target;
  std::shared_ptr<std::promise<UseReply>> reply = std::make_shared<std::promise<UseReply>>();
  std::uint64_t generation = 0;
  bool paste = true;
};

using ClipboardReaderRequest = std::variant<CaptureRequest, UseRequest>;

// Bounded, many senders, one receiver. Closed once the sending side goes; a push fails when
// full or when the receiver has ended.
class ReaderQueue {
 public:
  enum class Wait { request, timeout, closed };

  bool try_push(ClipboardReaderRequest request);
  Wait pop_for(std::chrono::milliseconds limit, std::optional<ClipboardReaderRequest>& out);
  void close_sending();
  void end_receiving();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ClipboardReaderRequest> requests_;
  bool sending_closed_ = false;
  bool receiver_ended_ = false;
};

// The sending side; the queue closes when it goes.
class ReaderSender {
 public:
  explicit ReaderSender(std::shared_ptr<ReaderQueue> queue) : queue_(std::move(queue)) {}
  ReaderSender(ReaderSender&&) = default;
  ReaderSender& operator=(ReaderSender&&) = default;
  ~ReaderSender() {
    if (queue_) queue_->close_sending();
  }
  bool try_push(ClipboardReaderRequest request) const { return queue_->try_push(std::move(request)); }

 private:
  std::shared_ptr<ReaderQueue> queue_;
};

struct OwnWrite {
  std::uint32_t sequence = 0;
  std::string operation_id;
};

struct RecentOwnWrites {
  std::deque<OwnWrite> ring;
  bool matches(std::uint32_t sequence, const std::optional<std::string>& marker) const;
};

void remember_own_clipboard_write(RecentOwnWrites& writes, std::uint32_t sequence, std::string operation_id);

// The seed as a 128-bit little-endian number (nanoseconds since the epoch fit its low half), then
// the counter as 64-bit little-endian: 24 bytes.
std::string make_operation_id(std::uint64_t seed, std::uint64_t counter);

// The paste into the target after the write; the reply of a use. Absent: copy only.
using PasteSteps = std::function<UseReply(const UseRequest&, std::uint32_t written_sequence)>;

// What the thread reaches outside the clipboard: the link prompt, the capture store, the
// history state and the paste.
struct ReaderPorts {
  platform::Clipboard* clipboard = &platform::system_clipboard();
  // The hidden owner window of the thread's clipboard opens.
  std::function<tl::expected<platform::ClipboardOwner, std::string>()> create_window;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::int64_t()> unix_nanos;
  std::function<void(std::string text, std::uint64_t generation, std::uint64_t link_counter, std::uint32_t sequence)>
      offer_link;
  // Runs the store of one capture to its end; the thread waits for it. The store lowers
  // `pending` for the request itself, while it still holds `history_lock`.
  std::function<void(FormatList formats, HistoryCapture capture, std::uint64_t generation)> store_capture;
  std::function<void(std::string text)> report;
  // Whether the paste target still stands as recorded; absent: it does.
  std::function<bool(const PasteTarget&)> target_valid;
  PasteSteps paste;
};

// Success, or the text of a request that was dropped.
tl::expected<void, std::string> send_reader_request(Service& service, ClipboardReaderRequest request);

// The change notice on the UI thread: queues a capture of the current content.
// `note_link_change` answers whether the link prompt wants the copied text, and its counter.
void handle_clipboard_update(Service& service, platform::Clipboard& clipboard,
                             const std::function<std::pair<bool, std::uint64_t>(std::uint32_t)>& note_link_change,
                             const std::function<void(std::string)>& report);

// The thread's body: runs until the queue is closed.
void run_clipboard_reader(std::shared_ptr<ReaderQueue> queue, std::shared_ptr<Shared> shared, ReaderPorts ports);

}  // namespace quillet::clipboard_history
