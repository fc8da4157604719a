// The CLIPBOARD selection through Xlib and XFixes. As with the hot keys, Xlib is not made
// thread-safe: every call on the connection happens under the mutex, and the reading thread
// waits on the socket without it. A station call that waits for an owner's answer releases the
// mutex while it waits, so the reading thread can take the answer (and serve our own content).
#include "platform/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "platform/x11_errors.hpp"
#include "x11_lost.hpp"
#include "base/utf8.hpp"

namespace platform {
namespace {

constexpr std::string_view kHtmlFormat = "HTML Format";
constexpr std::string_view kRtfFormat = "Rich Text Format";
constexpr std::string_view kPngFormat = "PNG";

// The targets each format is read from, best first; the first one is also the one we serve.
struct FormatTargets {
  std::string_view format;
  std::array<const char*, 3> targets;
};
constexpr std::array<FormatTargets, 5> kFormatTargets{{
    {kClipboardUnicodeText, {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}},
    {kHtmlFormat, {"text/html", nullptr, nullptr}},
    {kRtfFormat, {"text/rtf", "application/rtf", nullptr}},
    {kPngFormat, {"image/png", nullptr, nullptr}},
    {kClipboardFileList, {"text/uri-list", "x-special/gnome-copied-files", nullptr}},
}};

// Pictures in other encodings, read as PNG through the program's converter when no PNG is offered.
constexpr std::array<const char*, 6> kOtherPictureTargets{"image/jpeg", "image/webp", "image/bmp",
                                                          "image/x-bmp", "image/x-ms-bmp", "image/jpg"};

const FormatTargets* targets_of(std::string_view format) {
  for (const auto& entry : kFormatTargets) {
    if (entry.format == format) return &entry;
  }
  return nullptr;
}

struct StandardFormat {
  std::string_view name;
  std::uint32_t id;
};
constexpr std::array<StandardFormat, 5> kStandardFormats{{
    {"CF_TEXT", 1}, {"CF_DIB", 8}, {"CF_UNICODETEXT", 13}, {"CF_HDROP", 15}, {"CF_LOCALE", 16}}};

std::string utf16le_with_zero(std::string_view utf8) {
  std::string out;
  for (const char16_t u : base::utf8_to_utf16(utf8)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  out.append(2, '\0');
  return out;
}

std::u16string units_of(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                          static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  }
  return units;
}

// Text up to its first zero unit.
std::string utf8_of_utf16le(std::string_view bytes) {
  std::u16string units = units_of(bytes);
  if (const auto zero = units.find(u'\0'); zero != std::u16string::npos) units.resize(zero);
  return base::utf16_to_utf8(units).value_or(std::string());
}

std::string utf8_of_latin1(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// Browsers put text/html as UTF-16 with a byte order mark; everyone else as UTF-8.
std::string html_as_utf8(std::string bytes) {
  if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFF && static_cast<std::uint8_t>(bytes[1]) == 0xFE) {
    return utf8_of_utf16le(std::string_view(bytes).substr(2));
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  return bytes;
}

// The HTML Format block around a fragment, with the offsets its readers look for.
std::string html_format_block(std::string_view html) {
  constexpr std::string_view kBefore = "<html><body>\r\n<!--StartFragment-->";
  constexpr std::string_view kAfter = "<!--EndFragment-->\r\n</body></html>";
  constexpr const char* kHeader =
      "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n";
  char header[160];
  const std::size_t header_size =
      static_cast<std::size_t>(std::snprintf(header, sizeof header, kHeader, std::size_t{0}, std::size_t{0},
                                             std::size_t{0}, std::size_t{0}));
  const std::size_t start_fragment = header_size + kBefore.size();
  const std::size_t end_fragment = start_fragment + html.size();
  const std::size_t end_html = end_fragment + kAfter.size();
  std::snprintf(header, sizeof header, kHeader, header_size, end_html, start_fragment, end_fragment);
  std::string block(header, header_size);
  block.append(kBefore).append(html).append(kAfter);
  return block;
}

std::optional<std::size_t> header_offset(std::string_view block, std::string_view key) {
  const auto at = block.substr(0, 1024).find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t value = 0;
  std::size_t i = at + key.size();
  bool digits = false;
  for (; i < block.size() && block[i] >= '0' && block[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::size_t>(block[i] - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return value;
}

// The fragment of an HTML Format block, which is what text/html readers expect.
std::string html_fragment(std::string_view block) {
  const auto start = header_offset(block, "StartFragment:");
  const auto end = header_offset(block, "EndFragment:");
  if (!start || !end || *end < *start || *end > block.size()) return std::string(block);
  return std::string(block.substr(*start, *end - *start));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file: URI, or none for another scheme or host.
std::optional<std::string> local_path(std::string_view uri) {
  if (!uri.starts_with("file://")) return std::nullopt;
  uri.remove_prefix(7);
  if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  if (!uri.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() + 0 && hex_value(uri[i + 1]) >= 0 && hex_value(uri[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2])));
      i += 2;
    } else {
      path.push_back(uri[i]);
    }
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// A uri-list (or GNOME's "copy"/"cut" line and URIs) as a file list block; none without local files.
std::optional<std::string> file_list_of_uris(std::string_view list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (auto path = local_path(line)) paths.push_back(std::move(*path));
  }
  if (paths.empty()) return std::nullopt;
  return file_list_block_utf8(paths);
}

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    const auto b = static_cast<std::uint8_t>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       std::string_view("/-._~").find(c) != std::string_view::npos;
    if (plain) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[b >> 4]);
      uri.push_back(kHex[b & 0xF]);
    }
  }
  return uri;
}

std::vector<std::string> paths_of_file_list(std::string_view block) {
  std::vector<std::string> paths;
  std::u16string name;
  for (const char16_t u : units_of(block)) {
    if (u != 0) {
      name.push_back(u);
      continue;
    }
    if (!name.empty()) {
      if (auto utf8 = base::utf16_to_utf8(name)) paths.push_back(std::move(*utf8));
    }
    name.clear();
  }
  return paths;
}



// Our own data larger than this goes to a requestor in pieces of this size.
constexpr std::size_t kIncrChunk = 256 * 1024;

using SteadyClock = std::chrono::steady_clock;

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(Display* display, int wake, int xfixes_event_base, std::function<void()> on_change, X11ClipboardWaits waits)
      : display_(display), wake_(wake), xfixes_event_base_(xfixes_event_base), on_change_(std::move(on_change)),
        waits_(waits) {
    const Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
    clipboard_ = atom("CLIPBOARD");
    targets_atom_ = atom("TARGETS");
    incr_ = atom("INCR");
    property_ = atom("QUILLET_SELECTION");
    multiple_ = atom("MULTIPLE");
    timestamp_ = atom("TIMESTAMP");
    atom_pair_ = atom("ATOM_PAIR");
    x11::mark_lost_on_io_error(display_, &lost_);
    // Pieces of data sent in increments arrive as changes of our window's property.
    XSelectInput(display_, window_, PropertyChangeMask);
    XFixesSelectSelectionInput(display_, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(display_);
    reader_ = std::thread([this] { read_events(); });
  }

  ~X11Clipboard() override {
    stop_.store(true);
    poke();
    reader_.join();
    // Xlib may wait forever on a connection it found broken: it is not touched again.
    if (!lost_.load()) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
    x11::release_connection(display_);
    ::close(wake_);
  }

  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::uint32_t sequence_number() const override {
    std::lock_guard lock(mutex_);
    return sequence_;
  }

  bool is_format_available(std::string_view format) const override {
    std::unique_lock lock(mutex_);
    if (own_) return find_item(format) != nullptr;
    const bool known = fetch_targets(lock);
    poke();
    if (!known) return false;
    if (secret_) return format == kX11ExcludedFormat || format == kX11PasswordManagerHint;
    return target_for(format) != None;
  }

  void set_contents(std::vector<ClipboardItem> items, ClipboardOwner owner) override {
    std::vector<ClipboardItem> unique;
    for (auto& item : items) {
      auto same = std::find_if(unique.begin(), unique.end(), [&](const ClipboardItem& kept) { return kept.format == item.format; });
      if (same != unique.end()) {
        same->bytes = std::move(item.bytes);
      } else {
        unique.push_back(std::move(item));
      }
    }
    std::lock_guard lock(mutex_);
    take_selection();
    items_ = std::move(unique);
    owner_ = owner;
    ++sequence_;
    poke();
  }

  std::uint32_t register_format(std::string_view name) override {
    for (const auto& standard : kStandardFormats) {
      if (standard.name == name) return standard.id;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [known, id] : registered_) {
      if (known == name) return id;
    }
    if (name.empty()) return 0;
    const auto id = 0xC000 + static_cast<std::uint32_t>(registered_.size());
    registered_.emplace_back(std::string(name), id);
    return id;
  }

  bool open(ClipboardOwner owner) override {
    std::unique_lock lock(mutex_);
    if (opener_ || lost_.load()) return false;
    // An owner that does not say what it offers is as busy as one holding the clipboard open.
    const bool answered = own_ || fetch_targets(lock);
    poke();
    if (!answered || opener_) return false;
    opener_ = owner;
    return true;
  }

  void close(ClipboardOwner owner) override {
    std::lock_guard lock(mutex_);
    if (opener_ == owner) opener_.reset();
  }

  bool empty(ClipboardOwner owner) override {
    std::lock_guard lock(mutex_);
    if (opener_ != owner) return false;
    const bool taken = take_selection();
    poke();
    if (!taken) return false;
    items_.clear();
    owner_ = owner;
    ++sequence_;
    return true;
  }

  bool set_data(ClipboardOwner owner, std::string_view format, std::string bytes) override {
    std::lock_guard lock(mutex_);
    if (opener_ != owner || !own_) return false;
    if (auto* item = find_item(format)) {
      item->bytes = std::move(bytes);
    } else {
      items_.push_back({std::string(format), std::move(bytes)});
    }
    ++sequence_;
    return true;
  }

  std::optional<std::string> get_data(ClipboardOwner owner, std::string_view format) const override {
    std::unique_lock lock(mutex_);
    if (opener_ != owner) return std::nullopt;
    if (own_) {
      const auto* item = find_item(format);
      return item ? std::optional<std::string>(item->bytes) : std::nullopt;
    }
    auto bytes = read_foreign(lock, format);
    poke();
    return bytes;
  }

  ClipboardOwner owner() const override {
    std::lock_guard lock(mutex_);
    return own_ ? owner_ : 0;
  }

 private:
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  ClipboardItem* find_item(std::string_view format) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const ClipboardItem& item) { return item.format == format; });
    return it == items_.end() ? nullptr : &*it;
  }
  const ClipboardItem* find_item(std::string_view format) const {
    return const_cast<X11Clipboard*>(this)->find_item(format);
  }

  // Under the mutex. Ownership by our hidden window; its own notice then keeps the sequence.
  bool take_selection() {
    if (lost_.load()) return own_ = false;
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    own_ = XGetSelectionOwner(display_, clipboard_) == window_;
    return own_;
  }

  // ---- another owner's content ----

  // The current owner's targets, asked once per change; false when the owner did not answer.
  bool fetch_targets(std::unique_lock<std::mutex>& lock) const {
    const std::uint32_t sequence = sequence_;
    if (targets_sequence_ == sequence) return true;
    if (lost_.load()) return false;
    std::vector<std::string> names;
    bool secret = false;
    if (XGetSelectionOwner(display_, clipboard_) != None) {
      auto answer = convert(lock, targets_atom_, waits_.targets);
      if (!answer || answer->format != 32) return false;
      std::vector<Atom> atoms(answer->atoms.begin(), answer->atoms.end());
      for (const Atom a : atoms) {
        if (a == None) continue;
        char* name = XGetAtomName(display_, a);
        if (name == nullptr) continue;
        names.emplace_back(name);
        XFree(name);
      }
      // A secret is recognised before anything else is asked of its owner.
      hint_.reset();
      if (std::find(names.begin(), names.end(), kX11PasswordManagerHint) != names.end()) {
        auto hint = convert(lock, atom(kX11PasswordManagerHint.data()), waits_.data);
        secret = !hint || hint->bytes.starts_with("secret");
        if (hint) hint_ = std::move(hint->bytes);
      }
      if (std::find(names.begin(), names.end(), kX11ExcludedFormat) != names.end()) secret = true;
    }
    if (sequence_ != sequence) return false;
    offered_ = std::move(names);
    secret_ = secret;
    targets_sequence_ = sequence;
    return true;
  }

  bool offers(std::string_view target) const {
    return std::find(offered_.begin(), offered_.end(), target) != offered_.end();
  }

  // The offered target a format is read from, or None.
  Atom target_for(std::string_view format) const {
    if (const auto* entry = targets_of(format)) {
      for (const char* target : entry->targets) {
        if (target != nullptr && offers(target)) return atom(target);
      }
      if (format == kPngFormat && converts_pictures()) {
        for (const char* target : kOtherPictureTargets) {
          if (offers(target)) return atom(target);
        }
      }
      return None;
    }
    return offers(format) ? atom(std::string(format).c_str()) : None;
  }

  // Whether an answer of `type` is the data asked for as `target`: text may come as any text type.
  bool answer_fits(Atom target, Atom type) const {
    if (type == target) return true;
    static constexpr std::array<const char*, 5> kTextTypes{"UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8",
                                                           "text/plain"};
    const auto is_text = [&](Atom a) {
      return std::any_of(kTextTypes.begin(), kTextTypes.end(), [&](const char* name) { return atom(name) == a; });
    };
    return is_text(target) && is_text(type);
  }

  std::optional<std::string> read_foreign(std::unique_lock<std::mutex>& lock, std::string_view format) const {
    if (!fetch_targets(lock)) return std::nullopt;
    if (secret_) {
      if (format == kX11PasswordManagerHint) return hint_;
      if (format == kX11ExcludedFormat) return std::string();
      return std::nullopt;
    }
    const Atom target = target_for(format);
    if (target == None) return std::nullopt;
    auto answer = convert(lock, target, waits_.data);
    if (!answer || answer->format != 8 || !answer_fits(target, answer->type)) return std::nullopt;
    std::string bytes = std::move(answer->bytes);
    if (format == kClipboardUnicodeText) {
      return utf16le_with_zero(target == atom("STRING") ? utf8_of_latin1(bytes) : base::utf8_lossy(bytes));
    }
    if (format == kHtmlFormat) return html_format_block(base::utf8_lossy(html_as_utf8(std::move(bytes))));
    if (format == kClipboardFileList) return file_list_of_uris(bytes);
    // Decoded and encoded again without the mutex: another client's request must not wait on it.
    if (format == kPngFormat && target != atom("image/png")) {
      lock.unlock();
      auto png = picture_to_png(bytes);
      lock.lock();
      return png;
    }
    return bytes;
  }

  struct Answer {
    Atom type = None;
    int format = 0;
    std::string bytes;
    std::vector<unsigned long> atoms;
  };

  // Asks the owner for `target` and waits for its answer, the mutex released meanwhile.
  std::optional<Answer> convert(std::unique_lock<std::mutex>& lock, Atom target, std::chrono::milliseconds limit) const {
    if (lost_.load()) return std::nullopt;
    const std::uint64_t request = ++request_;
    pending_target_ = target;
    answer_.reset();
    answered_ = false;
    incr_reading_ = false;
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
    XFlush(display_);
    poke();
    // Each piece of an incremental answer gives the owner another `limit`, the whole `transfer`.
    const auto give_up = SteadyClock::now() + waits_.transfer;
    bool came = false;
    for (;;) {
      const std::uint64_t progress = progress_;
      const bool moved = answer_ready_.wait_for(
          lock, limit, [&] { return (answered_ && request_ == request) || progress_ != progress || lost_.load(); });
      if (answered_ && request_ == request) {
        came = true;
        break;
      }
      if (!moved || lost_.load() || SteadyClock::now() > give_up) break;
    }
    pending_target_ = None;
    if (incr_reading_ && !lost_.load()) {
      incr_reading_ = false;
      XDeleteProperty(display_, window_, property_);
      XFlush(display_);
    }
    if (!came) return std::nullopt;
    return std::move(answer_);
  }

  // On the reading thread, under the mutex: the property our conversion was answered with, or
  // none when it is too large, or when it announces data in increments (which then begin).
  std::optional<Answer> read_property() const {
    Answer answer;
    long offset = 0;
    while (answer.bytes.size() <= waits_.max_bytes && answer.atoms.size() <= waits_.max_bytes / 4) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, window_, property_, offset, 1 << 20, False, AnyPropertyType, &type, &format,
                             &count, &after, &data) != Success) {
        return std::nullopt;
      }
      answer.type = type;
      answer.format = format;
      if (format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        answer.atoms.insert(answer.atoms.end(), values, values + count);
        offset += static_cast<long>(count);
      } else if (format == 8 || format == 16) {
        const std::size_t size = count * static_cast<std::size_t>(format / 8);
        answer.bytes.append(reinterpret_cast<const char*>(data), size);
        offset += static_cast<long>(size / 4);
      }
      if (data != nullptr) XFree(data);
      // A reply whose length is not a multiple of four ends the property anyway.
      if (after == 0 || type == None) break;
    }
    // Deleting the property tells an owner sending increments to start.
    XDeleteProperty(display_, window_, property_);
    XFlush(display_);
    if (answer.type == None) return std::nullopt;
    if (answer.bytes.size() > waits_.max_bytes || answer.atoms.size() > waits_.max_bytes / 4) return std::nullopt;
    if (answer.type == incr_) {
      // The announced size is a lower bound: one beyond the limit is refused before any piece.
      // (xclip announces none.)
      if (answer.format != 32 || answer.atoms.size() > 1 || (answer.atoms.size() == 1 && answer.atoms[0] > waits_.max_bytes)) {
        return std::nullopt;
      }
      incr_reading_ = true;
      incr_answer_ = Answer{};
      return std::nullopt;
    }
    return answer;
  }

  // On the reading thread, under the mutex: the next piece of an incremental answer; the
  // conversion is answered by the empty piece that ends it, or refused beyond the limit.
  void read_increment() const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const long words = static_cast<long>(waits_.max_bytes / 4 + 1);
    if (XGetWindowProperty(display_, window_, property_, 0, words, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
      return;
    }
    const std::size_t size = format == 0 ? 0 : count * static_cast<std::size_t>(format / 8);
    Answer& answer = incr_answer_;
    bool refused = format == 32 || after != 0 || answer.bytes.size() + size > waits_.max_bytes;
    if (!refused && size > 0) {
      answer.type = type;
      answer.format = format;
      answer.bytes.append(reinterpret_cast<const char*>(data), size);
    }
    if (data != nullptr) XFree(data);
    XFlush(display_);
    ++progress_;
    if (refused || size == 0) {
      incr_reading_ = false;
      if (refused) {
        answer_.reset();
      } else {
        answer_ = std::move(answer);
      }
      answered_ = true;
    }
    answer_ready_.notify_all();
  }

  // ---- our own content ----

  std::vector<std::pair<Atom, const ClipboardItem*>> served_targets() const {
    std::vector<std::pair<Atom, const ClipboardItem*>> served;
    auto add = [&](Atom target, const ClipboardItem* item) {
      if (std::none_of(served.begin(), served.end(), [&](const auto& s) { return s.first == target; })) {
        served.emplace_back(target, item);
      }
    };
    for (const auto& item : items_) {
      if (const auto* entry = targets_of(item.format)) {
        for (const char* target : entry->targets) {
          // Latin-1 would lose most text; the UTF-8 targets carry it whole.
          if (target != nullptr && std::string_view(target) != "STRING") add(atom(target), &item);
        }
      } else if (!item.format.starts_with("CF_")) {
        add(atom(item.format.c_str()), &item);
      }
    }
    return served;
  }

  std::optional<std::string> served_bytes(Atom target, const ClipboardItem& item) const {
    if (item.format == kClipboardUnicodeText) return utf8_of_utf16le(item.bytes);
    if (item.format == kHtmlFormat) return html_fragment(item.bytes);
    if (item.format == kClipboardFileList) {
      const bool gnome = target == atom("x-special/gnome-copied-files");
      std::string list = gnome ? "copy" : "";
      for (const auto& path : paths_of_file_list(item.bytes)) {
        if (gnome) {
          list += "\n" + file_uri(path);
        } else {
          list += file_uri(path) + "\r\n";
        }
      }
      return list;
    }
    return item.bytes;
  }

  // Under the mutex: puts our data for `target` into the requestor's `property`, in pieces for
  // large data; false when we have no such target.
  bool put_target(Window requestor, Atom target, Atom property, bool pieces_allowed) {
    if (target == targets_atom_) {
      std::vector<unsigned long> list{targets_atom_, multiple_, timestamp_};
      for (const auto& s : served_targets()) list.push_back(s.first);
      XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    if (target == timestamp_) {
      const unsigned long time = own_time_;
      XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      return true;
    }
    const auto served = served_targets();
    const auto it = std::find_if(served.begin(), served.end(), [&](const auto& s) { return s.first == target; });
    if (it == served.end()) return false;
    auto bytes = served_bytes(target, *it->second);
    if (!bytes) return false;
    if (bytes->size() <= kIncrChunk) {
      XChangeProperty(display_, requestor, property, target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()));
      return true;
    }
    if (!pieces_allowed) return false;
    // The requestor deletes the property for each next piece; we hear that on its window.
    XSelectInput(display_, requestor, PropertyChangeMask);
    const unsigned long size = bytes->size();
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    transfers_.push_back({requestor, property, target, std::move(*bytes), 0, SteadyClock::now()});
    return true;
  }

  // Under the mutex, on the requestor's deletion of a property we are sending in pieces.
  void send_next_piece(Window requestor, Atom property) {
    const auto it = std::find_if(transfers_.begin(), transfers_.end(),
                                 [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (it == transfers_.end()) return;
    // Errors of requests to other clients' windows (a requestor gone meanwhile) are theirs.
    x11::ErrorTrap trap(display_);
    const std::size_t size = std::min(kIncrChunk, it->bytes.size() - it->offset);
    // The empty piece after the last one ends the transfer.
    XChangeProperty(display_, requestor, property, it->target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->bytes.data() + it->offset), static_cast<int>(size));
    it->offset += size;
    it->last = SteadyClock::now();
    if (size == 0) {
      const Window done = it->requestor;
      transfers_.erase(it);
      if (std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == done; })) {
        XSelectInput(display_, done, NoEventMask);
      }
    }
    (void)trap.sync();
  }

  // Under the mutex: requestors that stopped taking pieces are dropped.
  void drop_stalled_transfers() {
    const auto now = SteadyClock::now();
    std::erase_if(transfers_, [&](const Transfer& t) { return now - t.last > waits_.transfer; });
  }

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Clients of before the ICCCM name no property: the target is the property then.
    const Atom property = request.property == None ? request.target : request.property;
    // Errors of requests to other clients' windows (a requestor gone meanwhile) are theirs.
    x11::ErrorTrap trap(display_);
    if (own_ && request.selection == clipboard_ && request.owner == window_) {
      if (request.target == multiple_) {
        if (request.property != None && serve_multiple(request.requestor, request.property)) reply.property = property;
      } else if (put_target(request.requestor, request.target, property, true)) {
        reply.property = property;
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    (void)trap.sync();
  }

  // MULTIPLE: the requestor's property lists (target, property) pairs; each one we cannot give
  // has its property replaced by None. Large data is not sent in pieces here.
  bool serve_multiple(Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, requestor, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
      return false;
    }
    std::vector<unsigned long> pairs;
    if (data != nullptr && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      pairs.assign(values, values + (count & ~1UL));
    }
    if (data != nullptr) XFree(data);
    if (pairs.empty()) return false;
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      const Atom target = pairs[i];
      const Atom into = pairs[i + 1];
      if (into == None || target == multiple_ || !put_target(requestor, target, into, false)) pairs[i + 1] = None;
    }
    XChangeProperty(display_, requestor, property, atom_pair_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  // ---- the reading thread ----

  // Under the mutex; answers whether a change notice is due.
  bool take_event(XEvent& event) {
    if (event.type == xfixes_event_base_ + XFixesSelectionNotify) {
      const auto& notify = *reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
      if (notify.selection != clipboard_) return false;
      if (notify.owner != window_ || notify.subtype != XFixesSetSelectionOwnerNotify) {
        own_ = false;
        items_.clear();
        transfers_.clear();
        ++sequence_;
      } else {
        own_time_ = notify.selection_timestamp;
      }
      return true;
    }
    switch (event.type) {
      case SelectionRequest:
        serve(event.xselectionrequest);
        return false;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard_) {
          own_ = false;
          items_.clear();
        }
        return false;
      case SelectionNotify: {
        const auto& notify = event.xselection;
        if (notify.requestor != window_ || notify.selection != clipboard_) return false;
        if (pending_target_ == None || notify.target != pending_target_) {
          if (notify.property != None) XDeleteProperty(display_, window_, notify.property);
          return false;
        }
        answer_ = notify.property == None ? std::nullopt : read_property();
        // An incremental answer is answered by its last piece.
        if (!incr_reading_) answered_ = true;
        answer_ready_.notify_all();
        return false;
      }
      case PropertyNotify: {
        const auto& change = event.xproperty;
        if (change.window == window_) {
          if (change.atom == property_ && change.state == PropertyNewValue && incr_reading_) read_increment();
        } else if (change.state == PropertyDelete) {
          send_next_piece(change.window, change.atom);
        }
        return false;
      }
      default:
        return false;
    }
  }

  void read_events() {
    const int x_socket = ConnectionNumber(display_);
    bool transferring = false;
    while (!stop_.load()) {
      int notices = 0;
      {
        std::lock_guard lock(mutex_);
        while (!lost_.load() && XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          if (take_event(event)) ++notices;
        }
        drop_stalled_transfers();
        transferring = !transfers_.empty();
      }
      // Changes read in one go are one notice: its receiver reads the newest sequence number
      // anyway, and a burst of owners would otherwise flood the history's queue.
      if (notices > 0 && on_change_) on_change_();
      if (lost_.load()) break;
      // A server gone away: the clipboard stays empty and every open fails as busy.
      if (!x11::wait_for_x(x_socket, wake_, transferring ? 1000 : -1)) break;
    }
    if (stop_.load() && !lost_.load()) return;
    std::lock_guard lock(mutex_);
    lost_.store(true);
    // What we owned went with the server.
    own_ = false;
    items_.clear();
    transfers_.clear();
    answer_ready_.notify_all();
  }

  void poke() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  Display* display_;
  int wake_;
  int xfixes_event_base_;
  std::function<void()> on_change_;
  X11ClipboardWaits waits_;
  Window window_ = None;
  Atom clipboard_ = None;
  Atom targets_atom_ = None;
  Atom incr_ = None;
  Atom property_ = None;
  Atom multiple_ = None;
  Atom timestamp_ = None;
  Atom atom_pair_ = None;
  std::atomic<bool> lost_{false};

  mutable std::mutex mutex_;  // the connection and everything below
  mutable std::condition_variable answer_ready_;
  std::uint32_t sequence_ = 1;
  bool own_ = false;
  std::vector<ClipboardItem> items_;
  ClipboardOwner owner_ = 0;
  std::optional<ClipboardOwner> opener_;
  std::vector<std::pair<std::string, std::uint32_t>> registered_;
  // Another owner's targets, for the sequence number they were asked at.
  mutable std::uint32_t targets_sequence_ = 0;
  mutable std::vector<std::string> offered_;
  mutable bool secret_ = false;
  mutable std::optional<std::string> hint_;
  // When the server made us the owner, for TIMESTAMP.
  Time own_time_ = CurrentTime;
  // Our data going to requestors in pieces.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom target;
    std::string bytes;
    std::size_t offset;
    SteadyClock::time_point last;
  };
  std::vector<Transfer> transfers_;
  // The conversion waiting for its answer, and the pieces of an incremental one.
  mutable bool incr_reading_ = false;
  mutable Answer incr_answer_;
  mutable std::uint64_t progress_ = 0;
  mutable std::uint64_t request_ = 0;
  mutable Atom pending_target_ = None;
  mutable bool answered_ = false;
  mutable std::optional<Answer> answer_;

  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace

tl::expected<std::unique_ptr<Clipboard>, std::string> open_x11_clipboard(const std::string& display_name,
                                                                         std::function<void()> on_change,
                                                                         X11ClipboardWaits waits) {
  auto opened = x11::open_display(display_name);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  Display* display = *opened;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base) || !XFixesQueryVersion(display, &major, &minor) ||
      major < 1) {
    XCloseDisplay(display);
    return base::fail("the X server has no XFixes");
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    XCloseDisplay(display);
    return base::fail("cannot make the clipboard's wake-up descriptor");
  }
  return std::unique_ptr<Clipboard>(std::make_unique<X11Clipboard>(display, wake, event_base, std::move(on_change), waits));
}

}  // namespace platform
