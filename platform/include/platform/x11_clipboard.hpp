// The CLIPBOARD selection of an X display as the process's clipboard: the current owner's
// targets read as the program's formats, the program's own writes owned and served by a hidden
// window, and every change of owner (XFixes) a new sequence number and a change notice.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/clipboard.hpp"

namespace platform {

// How long an owner may take: a list of targets within an open (or the open fails as a busy
// clipboard, which its caller retries), one target's data (or each increment of data sent in
// pieces) within a read, the whole of data sent in pieces within `transfer`. Data larger than
// `max_bytes`, announced or sent, is refused without being read further; a requestor of our own
// data that takes no piece within `transfer` is dropped.
struct X11ClipboardWaits {
  std::chrono::milliseconds targets{250};
  std::chrono::milliseconds data{2000};
  std::chrono::milliseconds transfer{10000};
  std::size_t max_bytes = 64 * 1024 * 1024;
};

// The marker a Linux password manager puts next to a secret ("secret" as its value).
inline constexpr std::string_view kX11PasswordManagerHint = "x-kde-passwordManagerHint";
// What the clipboard reports for a secret: the exclusion the history skips, and nothing else.
inline constexpr std::string_view kX11ExcludedFormat = "ExcludeClipboardContentFromMonitorProcessing";

// Opens `display_name` ("" for DISPLAY) with its own connection and reading thread. `on_change`
// runs on that thread after changes of owner, once for those the server reported together, the
// program's own writes included (their sequence number stays that of the write, so the history
// knows them).
tl::expected<std::unique_ptr<Clipboard>, std::string> open_x11_clipboard(const std::string& display_name,
                                                                         std::function<void()> on_change,
                                                                         X11ClipboardWaits waits = {});

}  // namespace platform
