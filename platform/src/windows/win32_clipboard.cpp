// The Win32 clipboard. A window of our own, on a thread that keeps answering the system's sent
// messages (WM_DESTROYCLIPBOARD and the like), opens and owns the clipboard. Formats keep their
// names: the standard ones by number, any other registered. CF_HDROP is read and written as the
// program's block of names; every other format as the bytes the system holds.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "system.hpp"
#include "platform/win32_desktop.hpp"
#include "window_thread.hpp"

namespace platform::windows {
namespace {

struct StandardFormat {
  std::string_view name;
  UINT id;
};
constexpr std::array<StandardFormat, 8> kStandardFormats{{
    {"CF_TEXT", CF_TEXT},
    {"CF_BITMAP", CF_BITMAP},
    {"CF_OEMTEXT", CF_OEMTEXT},
    {"CF_DIB", CF_DIB},
    {"CF_UNICODETEXT", CF_UNICODETEXT},
    {"CF_HDROP", CF_HDROP},
    {"CF_LOCALE", CF_LOCALE},
    {"CF_DIBV5", CF_DIBV5},
}};

// An open with retries: another program holds the clipboard for short whiles.
constexpr int kOpenAttempts = 10;
constexpr auto kOpenRetry = std::chrono::milliseconds(10);

// The program's block of names (UTF-16 units, each ended by a zero unit) of a DROPFILES.
std::string names_of_drop(HGLOBAL memory) {
  auto* drop = static_cast<HDROP>(memory);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::string block;
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(length + 1, L'\0');
    if (DragQueryFileW(drop, i, name.data(), length + 1) != length) continue;
    name.resize(length + 1);
    block.append(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(wchar_t));
  }
  return block;
}

// A DROPFILES of wide names from the program's block.
std::string drop_of_names(std::string_view block) {
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::string out(reinterpret_cast<const char*>(&header), sizeof(header));
  // A last name left unended is ended here; the list ends with an empty name.
  std::string list(block);
  if (list.size() % 2 != 0) list.push_back('\0');
  if (list.size() < 2 || list.compare(list.size() - 2, 2, std::string_view("\0\0", 2)) != 0) list.append(2, '\0');
  out.append(list);
  out.append(2, '\0');
  return out;
}

class Win32Clipboard final : public Clipboard {
 public:
  explicit Win32Clipboard(std::unique_ptr<WindowThread> window) : window_(std::move(window)) {}

  std::uint32_t sequence_number() const override { return GetClipboardSequenceNumber(); }

  bool is_format_available(std::string_view format) const override {
    const UINT id = format_id(format);
    return id != 0 && IsClipboardFormatAvailable(id);
  }

  void set_contents(std::vector<ClipboardItem> items, ClipboardOwner owner) override {
    bool opened = false;
    for (int attempt = 0; attempt < kOpenAttempts && !(opened = open(owner)); ++attempt) {
      std::this_thread::sleep_for(kOpenRetry);
    }
    if (!opened) return;
    if (empty(owner)) {
      // A later item of a format wins: the system keeps the last SetClipboardData of each.
      for (auto& item : items) (void)set_data(owner, item.format, std::move(item.bytes));
    }
    close(owner);
  }

  std::uint32_t register_format(std::string_view name) override { return format_id(name); }

  bool open(ClipboardOwner owner) override {
    std::lock_guard lock(mutex_);
    // One opener at a time, ours included.
    if (opener_ || !OpenClipboard(window_->window())) return false;
    opener_ = owner;
    return true;
  }

  void close(ClipboardOwner owner) override {
    std::lock_guard lock(mutex_);
    if (!opener_ || *opener_ != owner) return;
    CloseClipboard();
    opener_.reset();
  }

  bool empty(ClipboardOwner owner) override {
    std::lock_guard lock(mutex_);
    if (!opener_ || *opener_ != owner || !EmptyClipboard()) return false;
    owner_ = owner;
    return true;
  }

  bool set_data(ClipboardOwner owner, std::string_view format, std::string bytes) override {
    std::lock_guard lock(mutex_);
    if (!opener_ || *opener_ != owner) return false;
    const UINT id = format_id(format);
    if (id == 0) return false;
    if (id == CF_HDROP) bytes = drop_of_names(bytes);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
    if (memory == nullptr) return false;
    void* data = GlobalLock(memory);
    if (data == nullptr) {
      GlobalFree(memory);
      return false;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(memory);
    if (SetClipboardData(id, memory) == nullptr) {
      GlobalFree(memory);
      return false;
    }
    return true;
  }

  std::optional<std::string> get_data(ClipboardOwner owner, std::string_view format) const override {
    std::lock_guard lock(mutex_);
    if (!opener_ || *opener_ != owner) return std::nullopt;
    const UINT id = format_id(format);
    if (id == 0 || !IsClipboardFormatAvailable(id)) return std::nullopt;
    HANDLE handle = GetClipboardData(id);
    if (handle == nullptr) return std::nullopt;
    if (id == CF_HDROP) return names_of_drop(handle);
    // GlobalSize is the allocation's, which the system may round up; readers trim their own.
    const SIZE_T size = GlobalSize(handle);
    const void* data = GlobalLock(handle);
    if (data == nullptr) return std::nullopt;
    std::string bytes(static_cast<const char*>(data), size);
    GlobalUnlock(handle);
    return bytes;
  }

  ClipboardOwner owner() const override {
    std::lock_guard lock(mutex_);
    return GetClipboardOwner() == window_->window() ? owner_ : 0;
  }

 private:
  UINT format_id(std::string_view name) const {
    for (const auto& standard : kStandardFormats) {
      if (standard.name == name) return standard.id;
    }
    if (name.empty()) return 0;
    return RegisterClipboardFormatW(to_wide(name).c_str());
  }

  std::unique_ptr<WindowThread> window_;
  mutable std::mutex mutex_;
  std::optional<ClipboardOwner> opener_;
  ClipboardOwner owner_ = 0;
};

}  // namespace

tl::expected<std::unique_ptr<Clipboard>, std::string> open_win32_clipboard() {
  auto window = WindowThread::start({});
  if (!window) return tl::unexpected(window.error());
  return std::make_unique<Win32Clipboard>(std::move(*window));
}

}  // namespace platform::windows
