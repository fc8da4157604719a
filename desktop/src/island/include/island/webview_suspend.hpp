// The main page's web view as the lifecycle keeps it: frozen while the island is hidden, made
// active again before anything must reach it. The shell attaches the running web views; without
// them a suspension is refused and a resume has nothing to do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/app.hpp"

namespace quillet::island {

inline constexpr std::string_view kCannotResumeEditorText = "Cannot resume editor: ";

// Managed state: how the island reaches the main window's page (the shell registers it).
struct MainWebView {
  // Freezes the page; the callback hears whether it was frozen, on any thread.
  std::function<void(std::function<void(bool frozen)>)> suspend;
  std::function<tl::expected<void, std::string>()> resume;
  // Moves the keyboard focus into the page; the reason on failure.
  std::function<tl::expected<void, std::string>()> focus;
};

inline constexpr std::string_view kFocusRefusedText = "未能自动聚焦，请点击便笺继续编辑。";
inline constexpr std::string_view kCannotFocusEditorText = "Cannot focus editor: ";

// Fire-and-forget: the outcome reaches the lifecycle later on the UI thread with `token`.
void request_webview_suspend(const framework::AppHandle& app, std::uint64_t token);
// Waits for the page to be active again; "Cannot resume editor: " and the reason on failure.
tl::expected<void, std::string> resume_main_webview(const framework::AppHandle& app);

}  // namespace quillet::island
