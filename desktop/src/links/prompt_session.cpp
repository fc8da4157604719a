// The link prompt's UI-thread record: its phases, presentation, clicks, expiry, withdrawal,
// collect count and the offers of copied text.
#include "links/prompt_session.hpp"

#include <chrono>

#include "base/try.hpp"
#include "links/web_link.hpp"

namespace quillet::links {
namespace {

// Runs one link prompt as a small state machine. A clipboard notice hands out a revision, the
// captured text is offered back with it, and a text that passes the link check becomes a top
// prompt or a side icon, which a click can turn into a card. The generation names the prompt
// towards pages and timers; the revision also moves on each new clipboard number, so a slower
// capture is refused. Presenting is a separate step: expire_link_prompt, offer_copied_text and
// begin_link_prompt_session change the record and leave present_link_prompt to their caller.
struct Session {
  PromptPorts ports;
  // The generation whose expiry timer was last started, so presenting the same prompt again starts
  // no second timer.
  std::optional<std::uint64_t> announced;
  std::string domain;
  std::uint64_t generation = 0;
  bool enabled = true;
  LinkPromptPhase phase = LinkPromptPhase::none;
  std::optional<Url> link;
  // Milliseconds on the scale of now(). Meaningful only while phase is not none, since clear()
  // leaves it as it was.
  std::uint64_t deadline = 0;
  std::uint64_t revision = 0;
  base::Clock::SteadyTime started;
  std::uint64_t collections = 0;
  std::uint32_t sequence = 0;

  std::uint64_t now() const {
    const auto elapsed = ports.clock->steady_now() - started;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }
  bool main_visible() const { return ports.main_visible && ports.main_visible(); }
  std::optional<json::Edge> edge() const { return ports.edge ? ports.edge() : std::nullopt; }
  void clear() {
    ++revision;
    ++generation;
    phase = LinkPromptPhase::none;
    domain.clear();
    link.reset();
  }
  LinkPromptState state() const { return {enabled, generation, phase, domain}; }
};

}  // namespace

struct LinkPrompt::Record {
  std::optional<Session> session;
  // Set while an operation holds the record; a nested one (reached from a port) then does nothing.
  bool borrowed = false;
  // Kept outside Session, so replacing the session does not forget a retry that is still pending.
  bool retry_scheduled = false;
};

namespace {

struct Borrow {
  explicit Borrow(LinkPrompt::Record& r) : record(r) { record.borrowed = true; }
  ~Borrow() { record.borrowed = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  LinkPrompt::Record& record;
};

// Null both without a session and during a Borrow, so callers treat a nested call like a missing
// session and do nothing.
Session* usable(LinkPrompt::Record& r) { return r.session && !r.borrowed ? &*r.session : nullptr; }

}  // namespace

LinkPrompt::LinkPrompt() : record_(std::make_unique<Record>()) {}
// Defined here because the unique_ptr can destroy a Record only where that type is complete.
LinkPrompt::~LinkPrompt() = default;

void init_link_prompt_session(LinkPrompt& prompt, PromptPorts ports, bool enabled) {
  Session session;
  session.ports = std::move(ports);
  session.enabled = enabled;
  session.started = session.ports.clock->steady_now();
  session.sequence = session.ports.clipboard_sequence ? session.ports.clipboard_sequence() : 0;
  prompt.record().session = std::move(session);
}

bool has_link_prompt_session(LinkPrompt& prompt) { return prompt.record().session.has_value(); }

tl::expected<void, std::string> begin_link_prompt_session(LinkPrompt& prompt, bool enabled) {
  auto& session = prompt.record().session;
  if (!session) return base::fail(kPromptNotReadyText);
  Session& s = *session;
  // Clearing instead of building a new Session keeps the counters rising, so timers and offers
  // from before the switch changed cannot match a later prompt.
  s.clear();
  s.enabled = enabled;
  s.sequence = s.ports.clipboard_sequence ? s.ports.clipboard_sequence() : s.sequence;
  return {};
}

tl::expected<LinkPromptState, std::string> read_link_prompt_status(LinkPrompt& prompt) {
  // Read without usable(), so the status can be answered even while an operation holds the record.
  const auto& session = prompt.record().session;
  if (!session) return base::fail(kPromptNotReadyText);
  return session->state();
}

void present_link_prompt(LinkPrompt& prompt) {
  auto& r = prompt.record();
  Session* s = usable(r);
  if (s == nullptr) return;
  // A snapshot: the ports below may reach the record again.
  const LinkPromptState state = s->state();
  const std::uint64_t now = s->now();
  const std::uint64_t remaining = s->deadline > now ? s->deadline - now : 0;
  bool newly_shown = false;
  if (state.phase != LinkPromptPhase::none && s->announced != state.generation) {
    s->announced = state.generation;
    newly_shown = true;
  }
  // Copied because a port may replace the session, which would destroy the function being called.
  const PromptPorts ports = s->ports;
  if (newly_shown && ports.start_expiry_timer) ports.start_expiry_timer(state.generation, remaining);
  if (ports.publish) ports.publish(state);
  if (!ports.set_motion_active) return;
  const auto applied = ports.set_motion_active(state.phase == LinkPromptPhase::side_card);
  if (!applied) {
    if (ports.diagnostic) ports.diagnostic("link_prompt: presentation_failed");
    // Withdrawing presents once more with phase none. If that fails too, this condition is false,
    // so the recursion ends there.
    if (state.phase != LinkPromptPhase::none) withdraw_link_prompt(prompt);
    return;
  }
  if (!*applied && !r.retry_scheduled && ports.start_retry_timer) {
    r.retry_scheduled = true;
    ports.start_retry_timer();
  }
}

void present_link_prompt_on_ui(LinkPrompt& prompt) {
  prompt.record().retry_scheduled = false;
  present_link_prompt(prompt);
}

void withdraw_link_prompt(LinkPrompt& prompt) {
  Session* s = usable(prompt.record());
  if (s == nullptr) return;
  const LinkPromptPhase was = s->phase;
  // Clears even when nothing is shown: the moved revision drops an offer whose text is still being
  // captured.
  s->clear();
  if (was != LinkPromptPhase::none) present_link_prompt(prompt);
}

void begin_link_collection(LinkPrompt& prompt) {
  withdraw_link_prompt(prompt);
  if (auto& session = prompt.record().session) ++session->collections;
}

void finish_link_collection(LinkPrompt& prompt) {
  if (auto& session = prompt.record().session; session && session->collections > 0) --session->collections;
}

std::uint64_t link_collections(LinkPrompt& prompt) {
  const auto& session = prompt.record().session;
  return session ? session->collections : 0;
}

std::optional<Url> click_link_prompt(LinkPrompt& prompt, std::uint64_t generation, Click click) {
  auto& r = prompt.record();
  Session* s = usable(r);
  if (s == nullptr) return std::nullopt;
  if (!s->main_visible() || !s->edge()) {
    withdraw_link_prompt(prompt);
    return std::nullopt;
  }
  std::optional<Url> opened;
  {
    // The borrow must end with this block, because present_link_prompt does nothing while the
    // record is held.
    Borrow borrow(r);
    const std::uint64_t now = s->now();
    if (generation != s->generation) {
      // A stale click changes nothing; the state is still published again.
    } else if (s->phase != LinkPromptPhase::none && now >= s->deadline) {
      s->clear();
    } else if (s->phase == LinkPromptPhase::side_icon && click == Click::card) {
      // The new generation gives the card its own timer and makes the icon's miss. An icon due at
      // 5000 and clicked at 3000 becomes a card due at 8000; the timer firing at 5000 finds
      // another generation.
      ++s->revision;
      ++s->generation;
      s->phase = LinkPromptPhase::side_card;
      s->deadline = now + kPromptLifetimeMs;
    } else if (click == Click::open &&
               (s->phase == LinkPromptPhase::top_prompt || s->phase == LinkPromptPhase::side_card)) {
      // Taken before clear(), which resets the link.
      opened = std::move(s->link);
      s->clear();
    } else {
      s->clear();
    }
  }
  present_link_prompt(prompt);
  return opened;
}

bool expire_link_prompt(LinkPrompt& prompt, std::uint64_t generation) {
  Session* s = usable(prompt.record());
  if (s == nullptr || generation != s->generation || s->phase == LinkPromptPhase::none || s->now() < s->deadline) {
    return false;
  }
  s->clear();
  return true;
}

std::pair<bool, std::uint64_t> note_clipboard_change_for_link_prompt(LinkPrompt& prompt, std::uint32_t sequence) {
  Session* s = usable(prompt.record());
  if (s == nullptr || sequence == s->sequence) return {false, 0};
  // Stored before the checks below, so a copy declined now is not offered when the same number is
  // reported again.
  s->sequence = sequence;
  ++s->revision;
  if (s->collections > 0 || !s->main_visible() || !s->edge() || !s->enabled || s->phase == LinkPromptPhase::side_card) {
    return {false, s->revision};
  }
  return {true, s->revision};
}

bool offer_copied_text(LinkPrompt& prompt, std::uint64_t revision, std::string_view text) {
  auto& r = prompt.record();
  Session* s = usable(r);
  if (s == nullptr || !s->main_visible()) return false;
  const auto edge = s->edge();
  if (!edge || revision != s->revision || !s->enabled) return false;
  Borrow borrow(r);
  // Comes after the revision check, as it moves the revision, and before the link check, so
  // copying plain text closes the prompt that was showing. True is then still returned to have the
  // closing presented.
  s->clear();
  auto link = check_web_link(copied_link_candidate(text));
  if (!link) return true;
  s->domain = link->host.value_or("");
  s->phase = *edge == json::Edge::top ? LinkPromptPhase::top_prompt : LinkPromptPhase::side_icon;
  s->link = std::move(*link);
  s->deadline = s->now() + kPromptLifetimeMs;
  return true;
}

void offer_link_prompt_for_copy(LinkPrompt& prompt, std::string_view text, std::uint64_t reader_generation,
                                std::uint64_t request_generation, std::uint64_t revision, std::uint32_t sequence) {
  const auto& session = prompt.record().session;
  if (reader_generation != request_generation || !session) return;
  const auto& ports = session->ports;
  // If the clipboard has moved on since the capture, the text is no longer what the user copied
  // last.
  if (!ports.clipboard_sequence || ports.clipboard_sequence() != sequence) return;
  if (offer_copied_text(prompt, revision, text)) present_link_prompt(prompt);
}

}  // namespace quillet::links
