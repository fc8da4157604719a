// The `clipboard-reader` thread: the queue, the change notice, the loop and both requests up to
// the paste.
#include "clipboard/reader.hpp"

#include <thread>

#include "clipboard/clipboard_history.hpp"
#include "clipboard/derived.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/snapshot.hpp"
#include "base/try.hpp"

namespace quillet::clipboard_history {

// Carries clipboard work to a single thread, so captures and uses never overlap. Senders push
// requests into ReaderQueue; run_clipboard_reader pops them one by one and passes each to Reader,
// which either reads the clipboard for the store or writes an entry and starts the paste. A
// generation number in each request lets work from an earlier session be dropped. Reader remembers
// its own writes, so that the change notice they cause is not stored as a new entry. Sending is
// closed first; the loop then empties the queue and ends.
bool ReaderQueue::try_push(ClipboardReaderRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_ended_ || sending_closed_) return false;
    if (requests_.size() >= kReaderQueueRoom) {
      // A full queue still loses a capture, but the latest change notice takes the place of the
      // newest waiting one: that one's clipboard is already gone, and otherwise what the user
      // copied last after a burst would never be read.
      if (std::holds_alternative<CaptureRequest>(request)) {
        // The search runs from the back and passes over use requests, which are never replaced.
        // The new notice takes the old one's place in the order.
        for (auto waiting = requests_.rbegin(); waiting != requests_.rend(); ++waiting) {
          if (std::holds_alternative<CaptureRequest>(*waiting)) {
            *waiting = std::move(request);
            break;
          }
        }
      }
      // False even after a replacement: the number of waiting requests has not grown, and the
      // caller can still report that a capture was lost.
      return false;
    }
    requests_.push_back(std::move(request));
  }
  // Sent after the lock is released, so the woken thread can take the mutex at once.
  ready_.notify_one();
  return true;
}

// Requests still waiting when sending closes are handed out first; `closed` is returned only once
// the queue is empty.
ReaderQueue::Wait ReaderQueue::pop_for(std::chrono::milliseconds limit, std::optional<ClipboardReaderRequest>& out) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, limit, [this] { return !requests_.empty() || sending_closed_; });
  if (!requests_.empty()) {
    out.emplace(std::move(requests_.front()));
    requests_.pop_front();
    return Wait::request;
  }
  return sending_closed_ ? Wait::closed : Wait::timeout;
}

void ReaderQueue::close_sending() {
  {
    std::lock_guard lock(mutex_);
    sending_closed_ = true;
  }
  ready_.notify_all();
}

// From here on try_push refuses, and requests still waiting are dropped unhandled.
void ReaderQueue::end_receiving() {
  std::lock_guard lock(mutex_);
  receiver_ended_ = true;
  requests_.clear();
}

// Both parts must agree. Content without a marker is never ours, and a known marker under another
// sequence number is not the write remembered here.
bool RecentOwnWrites::matches(std::uint32_t sequence, const std::optional<std::string>& marker) const {
  if (!marker) return false;
  for (const auto& write : ring) {
    if (write.sequence == sequence && write.operation_id == *marker) return true;
  }
  return false;
}

void remember_own_clipboard_write(RecentOwnWrites& writes, std::uint32_t sequence, std::string operation_id) {
  writes.ring.push_back({sequence, std::move(operation_id)});
  while (writes.ring.size() > kRecentOwnWrites) writes.ring.pop_front();
}

// Gives 24 raw bytes, not printable text: the seed with its lowest byte first, eight zeros, then
// the counter in the same order. Seed 1 and counter 2 put 1 at index 0 and 2 at index 16.
std::string make_operation_id(std::uint64_t seed, std::uint64_t counter) {
  std::string id;
  id.reserve(24);
  for (int i = 0; i < 8; ++i) id.push_back(static_cast<char>(static_cast<std::uint8_t>(seed >> (8 * i))));
  id.append(8, '\0');
  for (int i = 0; i < 8; ++i) id.push_back(static_cast<char>(static_cast<std::uint8_t>(counter >> (8 * i))));
  return id;
}

tl::expected<void, std::string> send_reader_request(Service& service, ClipboardReaderRequest request) {
  return service.send(std::move(request));
}

void handle_clipboard_update(Service& service, platform::Clipboard& clipboard,
                             const std::function<std::pair<bool, std::uint64_t>(std::uint32_t)>& note_link_change,
                             const std::function<void(std::string)>& report) {
  // Read when the notice arrives and sent along, so the reader can tell whether the clipboard has
  // changed since.
  const std::uint32_t sequence = clipboard.sequence_number();
  const auto [offer_link, link_counter] = note_link_change ? note_link_change(sequence) : std::pair<bool, std::uint64_t>{false, 0};
  const std::uint64_t generation = service.shared()->generation->load();
  auto sent = send_reader_request(service, CaptureRequest{offer_link, link_counter, generation, sequence});
  // A refusal while the service is no longer accepting is expected and stays quiet.
  if (!sent && service.accepting() && report) report(std::string(kCaptureBusyText));
}

namespace {

// Handles one request at a time and keeps what must outlast a request: the operation counter and
// the recent own writes. The result of handle() decides who lowers `pending`.
class Reader {
 public:
  Reader(std::shared_ptr<Shared> shared, ReaderPorts ports, platform::ClipboardOwner owner)
      : shared_(std::move(shared)), ports_(std::move(ports)), station_{*ports_.clipboard, owner, ports_.sleep} {
    const std::int64_t nanos = ports_.unix_nanos ? ports_.unix_nanos() : 0;
    // A missing clock or a time that is not positive gives seed 0.
    seed_ = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  }

  // True when the store took the request over (it lowers `pending` itself).
  bool handle(CaptureRequest& request) {
    take_capture(request);
    return handed_to_store_;
  }

  bool handle(UseRequest& request) {
    request.reply->set_value(use(request));
    return false;
  }

  void end() { own_writes_.ring.clear(); }

 private:
  void take_capture(CaptureRequest& request) {
    handed_to_store_ = false;
    if (!current(request.generation)) return;
    // Three outcomes: an error, an empty value when there is nothing to keep, or the formats with
    // their marker.
    auto snapshot = read_clipboard_snapshot(station_, request.sequence);
    std::string text;
    if (snapshot && *snapshot) {
      if (auto derived = normalize_clipboard_formats((*snapshot)->formats)) {
        text = std::move(*derived);
      } else {
        // Formats that cannot be normalized become a failed read, so one path below deals with
        // both.
        snapshot = tl::unexpected(std::move(derived.error()));
      }
    }
    // Asked again because the session may have changed during the read; nothing is offered or
    // stored for an old one.
    if (!current(request.generation)) return;
    // Before the own-write test: the link prompt sees the program's own copies too.
    if (request.offer_link && ports_.offer_link) {
      // Called after a failed or skipped read too, with empty text.
      ports_.offer_link(text, request.generation, request.link_counter, request.sequence);
    }
    if (snapshot && !*snapshot) return shared_->count_skipped();
    if (!snapshot) {
      // With the sequence number unchanged the failure concerns this very content and is reported.
      // If it has moved, the content was replaced meanwhile and only counts as skipped.
      if (ports_.clipboard->sequence_number() == request.sequence) return report(kReadFailedText);
      return shared_->count_skipped();
    }
    if (own_writes_.matches(request.sequence, (*snapshot)->marker)) return shared_->count_skipped();
    auto capture = build_history_capture((*snapshot)->formats);
    if (!capture) return report(kBuildFailedText);
    if (ports_.store_capture) {
      // Reset at the start of every capture and raised only here, so the early returns leave the
      // loop to finish the request.
      handed_to_store_ = true;
      ports_.store_capture(std::move((*snapshot)->formats), std::move(*capture), request.generation);
    }
  }

  bool current(std::uint64_t generation) const { return generation == shared_->generation->load(); }
  bool session_current(const UseRequest& request) const {
    return !request.cancel_token->load() && current(request.generation);
  }
  void report(std::string_view text) {
    if (ports_.report) ports_.report(std::string(text));
  }

  // Session, file paths and target are all checked before the write, so these refusals leave the
  // clipboard as it was. The sequence number returned by the write goes on to the paste, which
  // uses it to notice a later change.
  UseReply use(const UseRequest& request) {
    if (!session_current(request)) return base::fail(kUseCancelledText);
    if (auto files = check_file_list_paths(request.formats); !files) return tl::unexpected(std::move(files.error()));
    if (ports_.target_valid && !ports_.target_valid(request.target)) {
      return base::fail(kTargetGoneBeforeWriteText);
    }
    // Counted up before use, so each write by this reader carries its own id, starting from 1.
    std::string operation_id = make_operation_id(seed_, ++counter_);
    if (!session_current(request)) return base::fail(kUseCancelledText);
    const SessionGuard guard{request.cancel_token, request.generation, shared_->generation};
    auto written = write_clipboard_formats(station_, request.formats, operation_id, guard);
    if (!written) return tl::unexpected(std::move(written.error()));
    // Before any paste step, so that this write's own notice is known even when the paste fails.
    remember_own_clipboard_write(own_writes_, *written, std::move(operation_id));
    // Without a paste port, a finished write is the whole success.
    if (!ports_.paste) return {};
    return ports_.paste(request, *written);
  }

  std::shared_ptr<Shared> shared_;
  ReaderPorts ports_;
  Station station_;
  std::uint64_t seed_ = 0;
  std::uint64_t counter_ = 0;
  RecentOwnWrites own_writes_;
  bool handed_to_store_ = false;
};

}  // namespace

void run_clipboard_reader(std::shared_ptr<ReaderQueue> queue, std::shared_ptr<Shared> shared, ReaderPorts ports) {
  auto window = ports.create_window ? ports.create_window() : tl::expected<platform::ClipboardOwner, std::string>(1);
  if (!window) {
    // Ends the queue before reporting, so senders are refused instead of filling a queue nobody
    // reads.
    queue->end_receiving();
    if (ports.report) ports.report(std::string(kReaderStartFailedText));
    return;
  }
  Reader reader(shared, std::move(ports), *window);
  for (;;) {
    std::optional<ClipboardReaderRequest> request;
    const auto wait = queue->pop_for(std::chrono::milliseconds(20), request);
    if (wait == ReaderQueue::Wait::timeout) continue;
    if (wait == ReaderQueue::Wait::closed) break;
    const bool handed_over = std::visit([&reader](auto& r) { return reader.handle(r); }, *request);
    // The request is finished here unless the store took it over, in which case the store lowers
    // `pending`; doing both would count it twice.
    if (!handed_over) shared->finish_request();
  }
  queue->end_receiving();
  reader.end();
}

}  // namespace quillet::clipboard_history
