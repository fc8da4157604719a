// Which texts are web links the program opens, and the opener: only http and https URLs
// without user name or password, with a host, and free of white space, controls and
// backslashes; the parser's serialization is handed to the system's default handler as one
// argument, never through a shell.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "links/url.hpp"
#include "platform/shell.hpp"

namespace quillet::links {

inline constexpr std::string_view kInvalidWebLinkText = "仅支持有效的 http / https 网页链接";
inline constexpr std::string_view kBrowserFailedText = "无法打开默认浏览器，请检查系统默认应用";
inline constexpr std::string_view kBrowserLostText = "浏览器请求未完成";

// Texts longer than this many bytes are no web links.
inline constexpr std::size_t kMaxWebLinkBytes = 8192;

tl::expected<Url, std::string> check_web_link(std::string_view text);

// The candidate a copied text stands for: trimmed of Unicode white space, and "https://" put
// before a text that begins with "www." in any letter case.
std::string copied_link_candidate(std::string_view text);

// Blocking: the default handler of the URL's scheme opens it.
tl::expected<void, std::string> open_in_browser(platform::Shell& shell, const std::string& url);

// The sender check of file requests: an http URL of the application's own origin (scheme,
// host and port of `app_origin`).
bool is_app_origin(std::string_view url, std::string_view app_origin);

}  // namespace quillet::links
