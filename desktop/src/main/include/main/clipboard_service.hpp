// The clipboard history's service start and its capture store: the reader thread over the
// process's clipboard, the link prompt and the history database, and the store of each capture
// behind the history lock and the update gate; the clipboard window's ties to the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "clipboard/clipboard_history.hpp"
#include "framework/app.hpp"

namespace quillet {

inline constexpr std::string_view kCaptureNotStoredText = "剪贴板历史未保存；已有历史和便笺已保留";
inline constexpr std::string_view kReaderThreadFailedText = "无法启动剪贴板读取线程";

// Stores one capture and reports the outcome in the history state; a capture of an older
// generation is dropped without a count.
asio::awaitable<void> store_capture_task(framework::AppHandle app, std::shared_ptr<clipboard_history::Shared> shared,
                                         clipboard_history::FormatList formats,
                                         clipboard_history::HistoryCapture capture, std::uint64_t generation);

// Starts the `clipboard-reader` thread once; `ports` fills in what the caller leaves unset
// (the process's clipboard, the link prompt, the store, the history state).
tl::expected<void, std::string> start_clipboard_service(const framework::AppHandle& app,
                                                        clipboard_history::ReaderPorts ports = {});

// The change notice of the lifecycle window, on the UI thread.
void handle_clipboard_update(const framework::AppHandle& app);

// What the clipboard window needs of the running program: its window made by the opener, its
// tasks on the runtime, the caret worker; and the island's outside clicks and hides reaching it.
void install_clipboard_window_seams(const framework::AppHandle& app);

}  // namespace quillet
