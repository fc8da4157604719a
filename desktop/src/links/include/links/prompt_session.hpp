// The link prompt: when a web link is copied while the island is collapsed at a screen edge,
// the main window shows the link's domain for five seconds (under the island at the top edge,
// as an icon that opens into a card at a side edge). One record on the UI thread holds its
// phase, generation and link; every change is published to the pages as "link-prompt" and to
// the island's motion (which sizes the island for the card). Its expiry and retry timers run
// elsewhere and come back through the UI thread; the generation makes a late one harmless.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "json/record.hpp"
#include "json/shared_enums.hpp"
#include "links/url.hpp"
#include "records/system.hpp"

namespace quillet::links {

inline constexpr std::string_view kPromptNotReadyText = "链接服务尚未就绪";
inline constexpr std::string_view kLinkPromptEvent = "link-prompt";
inline constexpr std::uint64_t kPromptLifetimeMs = 5000;

struct LinkPromptState {
  bool enabled = true;
  std::uint64_t generation = 0;
  LinkPromptPhase phase = LinkPromptPhase::none;
  std::string domain;
  friend bool operator==(const LinkPromptState&, const LinkPromptState&) = default;
};

inline auto json_form(json::Tag<LinkPromptState>) {
  return json::record<LinkPromptState>("LinkPromptState", json::member("enabled", &LinkPromptState::enabled),
                                       json::member("generation", &LinkPromptState::generation),
                                       json::member("phase", &LinkPromptState::phase),
                                       json::member("domain", &LinkPromptState::domain));
}

enum class Click { card, dismiss, open };

inline constexpr auto json_form(json::Tag<Click>) { return json::unit_enum<Click>("Click", "card", "dismiss", "open"); }

// What the session reaches of the rest of the program, all on the UI thread.
struct PromptPorts {
  base::Clock* clock = &base::system_clock();
  std::function<std::uint32_t()> clipboard_sequence;
  // The main window's visibility; a window that cannot be asked counts as hidden.
  std::function<bool()> main_visible;
  // The edge at which the collapsed, docked island can show a prompt; none otherwise.
  std::function<std::optional<json::Edge>()> edge;
  // The island's card size on or off: applied, not applied (motion busy), or the failure.
  std::function<tl::expected<bool, std::string>(bool card)> set_motion_active;
  std::function<void(const LinkPromptState&)> publish;
  // Sleeps `remaining` ms, then expire_link_prompt(generation) and, if it cleared, present.
  std::function<void(std::uint64_t generation, std::uint64_t remaining)> start_expiry_timer;
  // Sleeps 16 ms, then present_link_prompt_on_ui.
  std::function<void()> start_retry_timer;
  // A line on standard error.
  std::function<void(std::string_view)> diagnostic;
};

// Managed state (the program registers it): the record with the marks of an operation under
// way and of a retry already scheduled. Only the UI thread touches it.
class LinkPrompt {
 public:
  struct Record;  // prompt_session.cpp

  LinkPrompt();
  ~LinkPrompt();
  LinkPrompt(const LinkPrompt&) = delete;
  LinkPrompt& operator=(const LinkPrompt&) = delete;

  Record& record() { return *record_; }

 private:
  std::unique_ptr<Record> record_;
};

// Creates (or replaces) the session.
void init_link_prompt_session(LinkPrompt& prompt, PromptPorts ports, bool enabled);
bool has_link_prompt_session(LinkPrompt& prompt);

tl::expected<void, std::string> begin_link_prompt_session(LinkPrompt& prompt, bool enabled);
tl::expected<LinkPromptState, std::string> read_link_prompt_status(LinkPrompt& prompt);
void present_link_prompt(LinkPrompt& prompt);
// The retry's closure: clears the pending mark, then presents.
void present_link_prompt_on_ui(LinkPrompt& prompt);
void withdraw_link_prompt(LinkPrompt& prompt);
void begin_link_collection(LinkPrompt& prompt);
void finish_link_collection(LinkPrompt& prompt);
std::uint64_t link_collections(LinkPrompt& prompt);

// The click on the prompt: the link to open, if any. A hidden main window or a missing edge
// only withdraws.
std::optional<Url> click_link_prompt(LinkPrompt& prompt, std::uint64_t generation, Click click);
bool expire_link_prompt(LinkPrompt& prompt, std::uint64_t generation);

// Copies: the notice of a clipboard change (whether its capture is to be offered, and the
// revision it is offered at), and the offer of the captured text.
std::pair<bool, std::uint64_t> note_clipboard_change_for_link_prompt(LinkPrompt& prompt, std::uint32_t sequence);
bool offer_copied_text(LinkPrompt& prompt, std::uint64_t revision, std::string_view text);
void offer_link_prompt_for_copy(LinkPrompt& prompt, std::string_view text, std::uint64_t reader_generation,
                                std::uint64_t request_generation, std::uint64_t revision, std::uint32_t sequence);

}  // namespace quillet::links
