// The bridge's decisions without sockets: window tokens, routing of requests, the texts of the
// event socket.
#include "bridge_core.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace framework::detail {
namespace {

// Calls the bridge's decisions directly and compares exact results, with no thread or socket
// involved. The token test takes one registry through issue, lookup, replacement and revocation,
// so its steps depend on their order. Admission and routing run through tables whose rows are
// independent of each other, and the remaining tests check command names, event frames and page
// messages on literal texts.
TEST(BridgeTokens, IssueLookUpReplaceAndRevoke) {
  TokenRegistry tokens;
  const auto main = tokens.issue("main");
  const auto settings = tokens.issue("settings");
  ASSERT_EQ(main.size(), 64u);
  EXPECT_NE(main, settings);
  EXPECT_EQ(tokens.window_of(main), "main");
  EXPECT_EQ(tokens.window_of(settings), "settings");

  // Tokens are issued in lower case but parsed to bytes before comparison, so upper-case digits
  // find the same window.
  std::string upper = main;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(tokens.window_of(upper), "main");

  std::string one_off = main;
  // Swaps the last digit for another valid one, so the text still parses and it is the comparison
  // that must reject it.
  one_off[63] = one_off[63] == '0' ? '1' : '0';
  EXPECT_EQ(tokens.window_of(one_off), std::nullopt);
  // One digit short, one too many and empty: these fail on length alone. The 64 letters "g" below
  // have the right length but are no hex digits.
  EXPECT_EQ(tokens.window_of(main.substr(0, 63)), std::nullopt);
  EXPECT_EQ(tokens.window_of(main + "0"), std::nullopt);
  EXPECT_EQ(tokens.window_of(""), std::nullopt);
  EXPECT_EQ(tokens.window_of(std::string(64, 'g')), std::nullopt);

  // Issuing again for a label ends its earlier token at once, while the other window's token lives
  // through both this and the revocation.
  const auto again = tokens.issue("main");
  EXPECT_EQ(tokens.window_of(main), std::nullopt);
  EXPECT_EQ(tokens.window_of(again), "main");
  tokens.revoke("main");
  EXPECT_EQ(tokens.window_of(again), std::nullopt);
  EXPECT_EQ(tokens.window_of(settings), "settings");
}

TEST(BridgeAdmission, IdlePeersWithoutATokenMakeRoomAndNothingElseDoes) {
  // The flags are idle, then trusted.
  constexpr Slot idle{true, false};
  constexpr Slot idle_page{true, true};
  constexpr Slot busy{false, false};
  const struct {
    const char* what;
    std::vector<Slot> live;
    Admission expected;
  } cases[] = {
      {"room and few idle", {busy, idle}, {true, std::nullopt}},
      {"idle cap reached: the oldest idle stranger goes", {idle_page, busy, idle, idle}, {true, 2}},
      {"idle cap reached by pages only", {idle_page, idle_page, idle_page}, {true, std::nullopt}},
      {"full: an idle stranger goes", {busy, busy, busy, idle}, {true, 3}},
      {"full of work and pages: refused", {busy, idle_page, busy, busy}, {false, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Four connections and three idle ones are allowed. In the second row all four slots are taken
    // and three are idle; index 0 is a page, so index 2 is the oldest that may go. In the third,
    // three idle pages reach the idle limit but leave a slot free, so the newcomer enters and
    // nobody is evicted.
    const auto got = admit_connection(c.live, 4, 3);
    EXPECT_EQ(got.admit, c.expected.admit) << c.what;
    EXPECT_EQ(got.evict, c.expected.evict) << c.what;
  }
}

TEST(BridgeRoutes, HostOriginMethodAndPath) {
  constexpr std::string_view host = "127.0.0.1:4100";
  constexpr std::string_view origin = "http://127.0.0.1:4100";
  const std::optional<std::string_view> own = origin;
  // Stands for a request without an Origin field. That differs from the text "null" used in a row
  // below, which is an origin that fails to match.
  const std::optional<std::string_view> none;
  // Rows that leave out the last fact have websocket_upgrade false. Most refused rows differ from
  // an accepted one in a single fact, which shows the rule that refuses them.
  const struct {
    RequestFacts facts;
    Route route;
  } cases[] = {
      {{"GET", "/", host, none}, Route::asset},
      {{"GET", "/assets/index-PmJRMBKW.js", host, own}, Route::asset},
      {{"HEAD", "/index.html", host, none}, Route::asset},
      {{"GET", "/", "localhost:4100", none}, Route::refuse},
      {{"GET", "/", "127.0.0.1:4101", none}, Route::refuse},
      {{"GET", "/", "evil.example:4100", none}, Route::refuse},
      {{"GET", "/", "", none}, Route::refuse},
      {{"GET", "/", host, std::string_view("http://evil.example")}, Route::refuse},
      {{"POST", "/index.html", host, own}, Route::refuse},
      {{"POST", "/ipc/storage_save", host, own}, Route::ipc},
      {{"POST", "/ipc/plugin%3Aevent%7Clisten", host, own}, Route::ipc},
      {{"GET", "/ipc/storage_save", host, own}, Route::refuse},
      {{"OPTIONS", "/ipc/storage_save", host, own}, Route::refuse},
      {{"POST", "/ipc/storage_save", host, none}, Route::refuse},
      {{"POST", "/ipc/storage_save", host, std::string_view("null")}, Route::refuse},
      {{"POST", "/ipc/storage_save", host, std::string_view("http://127.0.0.1:4101")}, Route::refuse},
      {{"GET", "/events", host, own, true}, Route::events},
      {{"GET", "/events", host, own, false}, Route::refuse},
      {{"GET", "/events", host, none, true}, Route::refuse},
      {{"GET", "/events", "localhost:4100", own, true}, Route::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_request(c.facts, host, origin), c.route)
        << c.facts.method << " " << c.facts.target << " host=" << c.facts.host;
  }
}

TEST(BridgeRoutes, CommandOfTarget) {
  EXPECT_EQ(ipc_command("/ipc/storage_save"), "storage_save");
  EXPECT_EQ(ipc_command("/ipc/plugin%3Aevent%7Clisten"), "plugin:event|listen");
  // Characters that need no decoding pass through unchanged, and the query is gone.
  EXPECT_EQ(ipc_command("/ipc/plugin:window|minimize?x=1"), "plugin:window|minimize");
  EXPECT_EQ(ipc_command("/ipc/"), "");
  EXPECT_EQ(ipc_command("/other"), "");
}

TEST(BridgeEvents, FrameAndPageMessages) {
  EXPECT_EQ(event_frame({"island-layout", 7, R"({"a":[1,"\u00e9"]})"}),
            R"({"event":"island-layout","id":7,"payload":{"a":[1,"\u00e9"]}})");
  EXPECT_EQ(event_frame({"x", 1, ""}), R"({"event":"x","id":1,"payload":null})");

  const auto token = read_page_message(R"({"token":"abc"})");
  EXPECT_EQ(token.kind, PageMessage::Kind::token);
  EXPECT_EQ(token.token, "abc");
  const auto listen = read_page_message(R"({"listen":{"event":"e","id":3,"target":{"kind":"Any"}}})");
  EXPECT_EQ(listen.kind, PageMessage::Kind::listen);
  // Has to be an ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(listen.body.find("id"), nullptr);
  EXPECT_EQ(listen.body.find("id")->as_u64(), 3u);
  EXPECT_EQ(read_page_message(R"({"unlisten":{"event":"e","id":3}})").kind, PageMessage::Kind::unlisten);
  // Covers text that does not parse, a value that is no object, known keys with the wrong type and
  // an unknown key.
  for (const auto* text : {"", "[]", "{\"listen\":1}", "{\"token\":5}", "{", "{\"other\":{}}"}) {
    EXPECT_EQ(read_page_message(text).kind, PageMessage::Kind::unknown) << text;
  }
  // Nesting past the reader's limit is refused, not followed.
  EXPECT_EQ(read_page_message("{\"listen\":" + std::string(500, '[') + std::string(500, ']') + "}").kind,
            PageMessage::Kind::unknown);
}

}  // namespace
}  // namespace framework::detail
