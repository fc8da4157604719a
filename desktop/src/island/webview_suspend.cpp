// Suspending and resuming the main page through the app's MainWebView.
#include "island/webview_suspend.hpp"

#include <utility>

#include "island/lifecycle.hpp"

namespace quillet::island {

void request_webview_suspend(const framework::AppHandle& app, std::uint64_t token) {
  // The answer is queued even when it is known at once: the caller holds the lifecycle record.
  // A lost post is covered by the lifecycle's time-out of an unanswered suspension.
  auto answer = [app, token](bool frozen) {
    (void)app.run_on_main_thread([app, token, frozen] { note_suspend_result(*lifecycle_of(app), token, frozen); });
  };
  const auto main = app.try_state<MainWebView>();
  if (!main || !main->suspend) {
    answer(false);
    return;
  }
  main->suspend(std::move(answer));
}

tl::expected<void, std::string> resume_main_webview(const framework::AppHandle& app) {
  const auto main = app.try_state<MainWebView>();
  if (!main || !main->resume) return {};
  if (auto resumed = main->resume(); !resumed) {
    return base::fail(std::string(kCannotResumeEditorText) + resumed.error());
  }
  return {};
}

}  // namespace quillet::island
