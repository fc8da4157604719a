// The shell commands as the router calls them: each reads its call (window, application) and
// answers the page with the body's result. The command table lists them by name.
#pragma once

#include <optional>
#include <string>

#include "main/command_call.hpp"
#include "main/shell_commands.hpp"

namespace quillet::router {

inline asio::awaitable<Response> settings_open_body(Call& call, std::string section,
                                                    std::optional<std::string> page_id) {
  auto opening = open_settings_section(call.app, call.window(), std::move(section), std::move(page_id));
  auto opened = co_await std::move(opening);
  co_return answer(opened);
}

inline asio::awaitable<Response> storage_finish_exit_body(Call& call) {
  auto ending = storage_finish_exit(call.app, call.window());
  auto ended = co_await std::move(ending);
  co_return answer(ended);
}

inline Response close_window_body(Call& call) { return answer(close_window(call.app, call.window())); }

inline Response session_info_body(Call& call) {
  const auto host = call.app.state<Host>();
  return answer(tl::expected<SessionInfo, std::string>(session_info(call.window(), *host, host->mode)));
}

inline Response font_families_body(Call& call) { return answer(font_families(call.window())); }

inline Response clipboard_has_files_body(Call& call) { return answer(clipboard_has_files(call.window())); }

}  // namespace quillet::router
