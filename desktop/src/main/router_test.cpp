// The command path of every routed name: grants before the router, unknown names, the three
// kinds, argument reading in key order, the window gates with their texts, and the update
// guard (refusal while an install holds the gate, and installs waiting for running commands).
#include "main/router.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.hpp"
#include "main/command_call.hpp"
#include "commands/command_table.hpp"
#include "main/router_harness.hpp"
#include "records/appearance.hpp"
#include "records/icon_library.hpp"
#include "records/page.hpp"
#include "records/settings.hpp"
#include "updates/updates.hpp"

namespace quillet {
namespace {

using commands::CommandRow;
using commands::kCommands;
using commands::Kind;
using framework::Response;
using test_support::Body;
using test_support::RouterHarness;

using updates::kInstallingText;
// The sweeps below call each command once for each of these labels. A window label left out here
// would drop out of the grant and gate checks without any test failing.
const std::vector<std::string_view> kLabels = {"main", "settings", "search", "clipboard", "preview", "lab"};

std::string page_json() { return json::to_json(storage::test_support::text_page("p1", 1, "Title", "hello")); }

// A valid argument set for every routed command.
const std::map<std::string, std::string>& valid_arguments() {
  // Built once, on the first call, and then shared by reference. The values are JSON texts joined
  // by hand, so `page`, `outcome` and `change` must each be a complete JSON value.
  static const std::map<std::string, std::string> table = [] {
    const std::string page = page_json();
    const std::string outcome = R"({"state":"read","data":null,"error":null})";
    const std::string change = R"({"kind":"undo","token":"t"})";
    return std::map<std::string, std::string>{
        {"agent_document", R"({"id":"p1"})"},
        {"agent_installation", "{}"},
        {"agent_progress", R"({"requestId":"r","outcome":)" + outcome + "}"},
        {"agent_query", R"({"query":"","scope":"all","offset":0,"limit":10,"live":[]})"},
        {"agent_ready", R"({"closing":false})"},
        {"agent_resolve", R"({"requestId":"r","outcome":)" + outcome + "}"},
        {"agent_validate", R"({"page":)" + page + "}"},
        {"appearance_set", R"({"appearance":)" + json::to_json(Appearance{}) + "}"},
        {"clipboard_close", R"({"session":1})"},
        {"clipboard_configure", R"({"limit":100})"},
        {"clipboard_detail", R"({"session":1,"id":-1})"},
        {"clipboard_history_list", R"({"query":"","count":10})"},
        {"clipboard_image", R"({"session":1,"id":1,"full":false})"},
        {"clipboard_layout", R"({"session":1,"expanded":true})"},
        {"clipboard_list", R"({"session":1,"query":"","count":10})"},
        {"clipboard_material", R"({"session":1})"},
        {"clipboard_show", R"({"session":1,"animate":true})"},
        {"clipboard_use", R"({"session":1,"ids":[1],"mode":"paste"})"},
        {"collect_snapshot", R"({"sequence":1})"},
        {"configure_island", R"({"edge":"top","expanded":false})"},
        {"dispatch", R"({"action":{"type":"expand","intent":1}})"},
        {"files_action", R"({"ids":["a"],"action":"open"})"},
        {"files_choose", R"({"referenceOnly":false})"},
        {"files_info", R"({"ids":[]})"},
        {"icon_asset", R"({"id":"x"})"},
        {"icon_library_delete", R"({"id":"x","revision":1})"},
        {"icon_library_get", R"({"id":"x"})"},
        {"icon_library_save", R"({"entry":)" + json::to_json(LibraryEntry{}) + R"(,"revision":0})"},
        {"image_drag", R"({"id":"x"})"},
        {"lifecycle_drag", R"({"active":true})"},
        {"lifecycle_saved", R"({"token":1})"},
        {"link_click", R"({"generation":1,"action":"card"})"},
        {"link_configure", R"({"enabled":true})"},
        {"motion_action", R"({"action":{"type":"ready"}})"},
        {"note_link_confirm", R"({"page":)" + page + R"(,"target":"t","block":"b"})"},
        {"note_link_create", R"({"page":)" + page + R"(,"target":"t","block":"b","base":1})"},
        {"note_link_metadata", R"({"ids":[]})"},
        {"note_link_query", R"({"source":"p1","query":"","archived":false,"offset":0,"live":[]})"},
        {"note_search", R"({"query":"x","archived":false,"offset":0})"},
        {"note_search_target", R"({"id":"p1","state":"daily","revision":1})"},
        {"open_lab_window", R"({"label":"settings"})"},
        {"open_web_link", R"({"url":"https://example.com"})"},
        {"organization_apply", R"({"change":)" + change + R"(,"silent":false})"},
        {"organization_list", R"({"state":"daily","query":"","offset":0})"},
        {"organization_page", R"({"id":"p1","state":"archived"})"},
        {"organization_request", R"({"change":)" + change + "}"},
        {"organization_resolve", R"({"id":1,"outcome":{"undo":null,"error":null}})"},
        {"preview_asset", R"({"token":1})"},
        {"preview_drag", R"({"token":1,"press":1})"},
        {"preview_material", R"({"token":1,"rect":[0,0,10,10],"dpi":1.0,"cached":false})"},
        {"preview_open", R"({"id":"x"})"},
        {"preview_region", R"({"token":1,"bounds":[0,0,10,10]})"},
        {"search_close", R"({"reset":true,"focus":false})"},
        {"search_request", R"({"action":{"type":"prepare"}})"},
        {"search_resize", R"({"details":true,"expected":1})"},
        {"search_resolve", R"({"id":1,"outcome":{"error":null}})"},
        {"settings_open", R"({"section":"archived","pageId":"p1"})"},
        {"storage_asset", R"({"id":"x"})"},
        {"storage_page", R"({"id":"p1"})"},
        {"storage_save", R"({"requestId":"r1","page":)" + page + "}"},
        {"storage_settings", R"({"settings":)" + json::to_json(default_settings()) + "}"},
        {"storage_thumbnail", R"({"id":"x"})"},
        {"system_action", R"({"action":"toggle"})"},
        {"system_autostart", R"({"enabled":true})"},
        {"system_configure", R"({"reveal":"","collect":"","clipboard":""})"},
        {"system_shortcut_recording", R"({"recording":true})"},
        {"update_automatic", R"({"enabled":false})"},
        {"update_saved", R"({"id":1,"saved":true})"},
        {"window_configure", R"({"change":{"type":"size","width":400,"height":300}})"},
    };
  }();
  return table;
}

// Keys that may be left out.
const std::set<std::pair<std::string_view, std::string_view>> kOptionalKeys = {
    {"agent_document", "deleted"},     {"agent_installation", "bundle"}, {"appearance_set", "reselectMaterial"},
    {"clipboard_configure", "confirmed"}, {"configure_island", "monitor"},
    {"search_close", "expected"},      {"search_open", "anchor"},        {"search_open", "archive"},
    {"settings_open", "pageId"},       {"storage_thumbnail", "pixelWidth"}, {"system_action", "bestEffortFocus"},
    {"system_configure", "clipboard"},
};

// Picks the body by the row: bytes for a raw body, the table's text for a listed name, and an
// empty object for the rest. A command with required keys therefore needs a table entry, or its
// calls stop at argument reading instead of reaching the gate or the body.
Body valid_body(const CommandRow& row) {
  // Only the first four bytes of the PNG signature, not a decodable image. That is enough for
  // calls which are expected to stop at a grant, a gate or the update guard.
  if (row.raw_body) return framework::Bytes{0x89, 'P', 'N', 'G'};
  const auto& table = valid_arguments();
  const auto found = table.find(std::string(row.name));
  return found == table.end() ? std::string("{}") : found->second;
}

// The valid arguments without `key`, or with `key` set to `replacement`.
std::string edited_arguments(const CommandRow& row, std::string_view key, std::optional<json::Value> replacement) {
  // Works only for rows without a raw body: for those `valid_body` holds bytes and `std::get`
  // would throw. The argument sweep skips such rows before it calls this.
  auto value = json::parse(std::get<std::string>(valid_body(row)));
  EXPECT_TRUE(value);
  json::Object object = value->as_object();
  if (replacement) {
    // The key may be absent from the valid set, as optional keys such as `deleted` of
    // `agent_document` are, so this has to add as well as overwrite.
    object.insert_or_assign(std::string(key), std::move(*replacement));
  } else {
    object.erase(key);
  }
  return json::to_text(json::Value(std::move(object)));
}

// An admitted window, preferring one whose page is granted the command.
std::string admitted_window(const CommandRow& row) {
  // Bit i of `grants` belongs to `kWindowLabels[i]`, so i = 2 tests the value 4. A label must pass
  // both the grant and the gate here, and the first match in label order wins.
  for (std::size_t i = 0; i < commands::kWindowLabels.size(); ++i) {
    if ((row.grants & (1U << i)) != 0 && row.admits(commands::kWindowLabels[i])) {
      return std::string(commands::kWindowLabels[i]);
    }
  }
  // No window has both, so the gate alone decides. Such a label would still fail the grants in
  // `invoke`, but `invoke_direct` and `route_only` start at the router, past the grants.
  for (const auto label : commands::kWindowLabels) {
    if (row.admits(label)) return std::string(label);
  }
  return "main";
}

// Whether a call from an admitted window runs a body of this command layer (or the
// placeholder of one not built yet). Bodies of other subsystems need their own state and are
// tested with it by their owners.
bool reaches_own_body(const CommandRow& row) {
  // The index comes from the row's address, so `row` must refer to an element of `kCommands`
  // itself. Passing a copy would give a meaningless index; that is why the callers loop with
  // `const auto&`.
  const std::size_t index = static_cast<std::size_t>(&row - kCommands.data());
  // A body that is not built answers with its placeholder text and needs no state, so it can be
  // called whichever subsystem it belongs to.
  if (!router::handler_at(index).built) return true;
  for (const auto list : {router::storage_registrations(), router::update_registrations()}) {
    for (const auto& r : list) {
      if (r.index == index) return true;
    }
  }
  return false;
}

// A routed async command without a guard whose body is not built, if any is left.
const CommandRow* pending_unguarded_async() {
  // Returns a pointer into `kCommands`, or null once no such command is left. The caller then
  // leaves out its check instead of failing.
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const auto& row = kCommands[i];
    if (row.kind == Kind::async && row.guard == commands::Guard::none && !router::handler_at(i).built) return &row;
  }
  return nullptr;
}

// Matches only the fixed start of the text, up to the opening backtick, so it holds for any
// command and key.
bool is_argument_error(const Response& r) {
  return r.kind == Response::Kind::error && r.text.starts_with("invalid args `");
}

TEST(RouterTable, EveryRoutedNameHasOneBodyBoundToItsRow) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const auto& handler = router::handler_at(i);
    const bool has_body = handler.read_async != nullptr || handler.read_sync != nullptr;
    // Checked in both directions: a routed row without a reader fails, and so does a row that is
    // not routed but has one.
    EXPECT_EQ(has_body, kCommands[i].routed()) << kCommands[i].name;
    if (kCommands[i].routed()) {
      // Async rows must fill `read_async`, and the other kinds must leave it null. Together with
      // the check above, a sync or inline row must then have `read_sync`.
      EXPECT_EQ(handler.read_async != nullptr, kCommands[i].kind == Kind::async) << kCommands[i].name;
    }
  }
  // Each file of bodies registers a row once, and every routed row is registered.
  std::set<std::size_t> seen;
  // A new registration list has to be added here too. Otherwise its rows never enter `seen`, and
  // the last loop reports them as routed but not registered.
  for (const auto list : {router::storage_registrations(), router::update_registrations(),
                          router::agent_registrations(), router::island_registrations(),
                          router::system_registrations(), router::organization_registrations(),
                          router::search_registrations(),
                          router::file_registrations(), router::preview_registrations(),
                          router::link_registrations(),
                          router::clipboard_registrations(), router::clipboard_window_registrations(),
                          router::appearance_registrations(), router::shell_registrations(),
                          router::lab_registrations()}) {
    for (const auto& r : list) {
      // `insert` returns false in `second` when the index is already there, so a row registered
      // twice is named here, whether the two entries are in one list or in two.
      EXPECT_TRUE(seen.insert(r.index).second) << kCommands[r.index].name;
    }
  }
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    EXPECT_EQ(seen.contains(i), kCommands[i].routed()) << kCommands[i].name;
  }
}

TEST(RouterAcl, WindowsWithoutAGrantAndForeignPagesGetTheAclText) {
  RouterHarness h;
  for (const auto& row : kCommands) {
    for (const auto label : kLabels) {
      const commands::WindowSet bit = commands::window_bit(label);
      const std::string acl = "Command " + std::string(row.name) + " not allowed by ACL";
      if ((row.grants & bit) == 0) {
        // The body is valid on purpose: the missing grant is then the only reason to refuse, and
        // the text cannot come from argument reading.
        const auto r = h.invoke(label, row.name, valid_body(row));
        EXPECT_EQ(r.kind, Response::Kind::error) << row.name << " " << label;
        EXPECT_EQ(r.text, acl) << row.name << " " << label;
      } else {
        // Here the label does have the grant, and only the page's origin is foreign. The answer
        // must be the same ACL text, so a grant counts for the window and its page together.
        const auto r = h.invoke_from(label, "http://evil.example", row.name, valid_body(row));
        EXPECT_EQ(r.text, acl) << row.name << " " << label;
      }
    }
  }
  // Every call above was refused, so none of the update commands may have run and left an event
  // behind.
  EXPECT_TRUE(h.take_update_events().empty());
}

TEST(RouterNames, PermissionOnlyAndNearMissNamesAreUnknownCommands) {
  RouterHarness h;
  // Granted to main, so they pass the grants and reach the router, which does not know them.
  for (const auto name : {"clipboard_history_test", "configure_test", "lifecycle_test", "storage_fault"}) {
    const auto r = h.invoke("main", name);
    EXPECT_EQ(r.text, "Command " + std::string(name) + " not found");
    // The same name is sent straight to the router, which must report it as not handled. This
    // shows that the unknown-command text does not come from the grants.
    EXPECT_FALSE(h.route_only("main", name).handled) << name;
  }
  // Names must match exactly: changed case, outer spaces, one character less or more, and a dash
  // for an underscore all miss. The two lengths noted lie just outside the range of real names,
  // from `dispatch` with 8 characters to `appearance_material_status` with 26.
  const std::string near_misses[] = {
      "STORAGE_SAVE", "Storage_save", "storage_save ", " storage_save", "storage_sav", "storage_savex",
      "storage",                      // 7 characters
      "appearance_material_status_",  // 27 characters
      "appearance_material_statu",  "", "storage-save", "plugin:storage_save",
  };
  for (const auto& name : near_misses) {
    EXPECT_FALSE(h.route_only("main", name).handled) << "[" << name << "]";
    // The name is repeated unchanged in the text, spaces included. For the empty name that gives
    // two spaces in a row between "Command" and "not found".
    EXPECT_EQ(h.invoke_direct("main", name).text, "Command " + name + " not found");
  }
  // The shortest and the longest names are commands.
  EXPECT_TRUE(h.route_only("main", "dispatch", R"({"action":{"type":"expand","intent":1}})").handled);
  EXPECT_TRUE(h.route_only("settings", "appearance_material_status").handled);
}

TEST(RouterKinds, SyncAndInlineCommandsAnswerOnTheUiThreadBeforeTheRouterReturns) {
  RouterHarness h;
  for (const auto& row : kCommands) {
    // Commands with built bodies in other subsystems are skipped, since calling them here would
    // need state that this harness does not claim to set up.
    if (!row.routed() || !reaches_own_body(row)) continue;
    const auto routed = h.route_only(admitted_window(row), row.name, valid_body(row));
    EXPECT_TRUE(routed.handled) << row.name;
    // An async command may answer later from another thread, so for that kind only `handled` is
    // checked.
    if (row.kind != Kind::async) {
      EXPECT_TRUE(routed.answered_at_once) << row.name;
    }
  }
}

TEST(RouterGates, EveryGatedCommandRefusesOtherWindowsWithItsTextAndChangesNothing) {
  RouterHarness h;
  const std::string rows_before = h.notes().dump();
  // Compared in addition to the rows, because a write can touch the database file and still leave
  // the same rows behind.
  const std::string files_before = h.notes().file_bytes_of_database();
  std::size_t refusals = 0;
  for (const auto& row : kCommands) {
    // A `windows` value of 0 means that the row has no gate, so there is no refusal text to
    // expect.
    if (!row.routed() || row.gate.windows == 0) continue;
    for (const auto label : kLabels) {
      if (row.admits(label)) continue;
      // Called past the grants, so that the gate itself has to refuse. Through `invoke`, a window
      // without a grant would get the ACL text and the gate would never be tried.
      const auto r = h.invoke_direct(label, row.name, valid_body(row));
      EXPECT_EQ(r.kind, Response::Kind::error) << row.name << " " << label;
      EXPECT_EQ(r.text, row.gate.refusal) << row.name << " " << label;
      ++refusals;
    }
  }
  // Proves that the loop refused something. If no row had a gate, or every label were admitted,
  // the checks inside would never have run.
  EXPECT_GT(refusals, 0U);
  EXPECT_EQ(h.notes().dump(), rows_before);
  EXPECT_EQ(h.notes().file_bytes_of_database(), files_before);
  EXPECT_FALSE(std::filesystem::exists(h.notes().root() / "updates.json"));
  EXPECT_TRUE(h.take_update_events().empty());
  // A refused command must not keep a read permit on the update gate: one that stayed behind would
  // make the next install wait for it.
  EXPECT_EQ(h.updates().gate().readers(), 0U);

  // The admitted windows get past the gate.
  for (const auto& row : kCommands) {
    if (!row.routed() || !reaches_own_body(row)) continue;
    for (const auto label : kLabels) {
      if (!row.admits(label)) continue;
      const auto r = h.invoke_direct(label, row.name, valid_body(row));
      // Only the gate's refusal and argument errors are ruled out. The body may still fail for its
      // own reasons, for example because the id `x` names nothing stored.
      EXPECT_FALSE(r.kind == Response::Kind::error && r.text == row.gate.refusal) << row.name << " " << label;
      EXPECT_FALSE(is_argument_error(r)) << row.name << " " << r.text;
    }
  }
}

TEST(RouterGates, CommandsWithoutAGateServeEveryWindow) {
  RouterHarness h;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const auto& row = kCommands[i];
    // Limited to bodies that are not built: their fixed placeholder text shows that the call got
    // through to the body from every label.
    if (!row.routed() || row.gate.windows != 0 || router::handler_at(i).built) continue;
    for (const auto label : kLabels) {
      const auto r = h.invoke_direct(label, row.name, valid_body(row));
      EXPECT_EQ(r.text, "not built yet: " + std::string(row.name)) << label;
    }
  }
}

TEST(RouterArguments, AMissingOrBadArgumentNamesCommandAndKeyBeforeAnyBodyRuns) {
  RouterHarness h;
  const std::string rows_before = h.notes().dump();
  std::size_t checked = 0;
  for (const auto& row : kCommands) {
    if (!row.routed() || row.raw_body) continue;
    const std::string window = admitted_window(row);
    for (std::size_t i = 0; i < row.arg_count(); ++i) {
      const std::string key(row.args[i]);
      const std::string prefix = "invalid args `" + key + "` for command `" + std::string(row.name) + "`: ";
      // Leaving out an optional key is no error, so only the wrong-type check below applies to it.
      // A key that becomes optional has to be listed in `kOptionalKeys`.
      if (!kOptionalKeys.contains({row.name, row.args[i]})) {
        const auto missing = h.invoke_direct(window, row.name, edited_arguments(row, key, std::nullopt));
        EXPECT_EQ(missing.text, prefix + "command " + std::string(row.name) + " missing required key " + key);
      }
      // Nested arrays are wrong even for keys that take a list, such as `ids`, where a plain array
      // could pass. Optional keys must refuse the value as well.
      const json::Value bad = json::Array{json::Array{json::Array{}}};
      const auto wrong = h.invoke_direct(window, row.name, edited_arguments(row, key, bad));
      EXPECT_TRUE(wrong.text.starts_with(prefix)) << wrong.text;
      ++checked;
    }
  }
  // Guards against a sweep that passes because it skipped nearly everything. The count goes up
  // once for each key, not once for each command.
  EXPECT_GT(checked, 120U);
  EXPECT_EQ(h.notes().dump(), rows_before);
}

TEST(RouterArguments, KeysAreReadInOrderAndBeforeTheGate) {
  RouterHarness h;
  const std::string rows_before = h.notes().dump();
  // Both missing: the first key is named; from a wrong window the argument error still wins.
  for (const auto window : {"main", "search"}) {
    // `search` is not admitted to this command, yet it gets the same text as `main`. That can only
    // happen if the arguments are read before the gate is checked.
    const auto r = h.invoke_direct(window, "storage_save", "{}");
    EXPECT_EQ(r.text,
              "invalid args `requestId` for command `storage_save`: command storage_save missing required key "
              "requestId");
  }
  // With `requestId` present, reading moves on to the next key in order, and `page` is now the one
  // named.
  const auto page_missing = h.invoke_direct("main", "storage_save", R"({"requestId":"r"})");
  EXPECT_EQ(page_missing.text,
            "invalid args `page` for command `storage_save`: command storage_save missing required key page");
  // The page is valid here, so the error can come only from the type of `requestId`.
  const auto as_number = h.invoke_direct("main", "storage_save", R"({"requestId":5,"page":)" + page_json() + "}");
  EXPECT_EQ(as_number.text, "invalid args `requestId` for command `storage_save`: invalid type: integer `5`, expected a string");
  // A raw body where members are expected.
  const auto bytes = h.invoke_direct("main", "storage_page", framework::Bytes{1, 2, 3});
  EXPECT_EQ(bytes.text,
            "invalid args `id` for command `storage_page`: command storage_page expected a value for key id but the "
            "IPC call used a bytes payload");
  // Optional keys may be absent or null.
  EXPECT_EQ(h.invoke_direct("main", "system_action", R"({"action":"open","bestEffortFocus":null})").text,
            "无效系统动作");
  EXPECT_EQ(h.notes().dump(), rows_before);
}

// ---- the update guard ----

struct InstallHold {
  // Takes the write side without waiting, so the gate must be free when this is built. The
  // installing flag is set only once the permit has been asked for, and nothing here clears it:
  // the user of this struct must do so.
  explicit InstallHold(updates::Updates& u) : updates(u), write(u.gate().try_write()) {
    EXPECT_TRUE(write.has_value());
    u.set_installing(true);
  }
  updates::Updates& updates;
  // Optional so that a test can give up the permit with `reset()` while the flag stays set.
  std::optional<base::FairRwGate::WritePermit> write;
};

void wait_until(const std::function<bool()>& done) {
  // Polls about once a millisecond, up to 20000 times, so a condition that never holds fails after
  // 20 seconds or more instead of hanging. The check that follows records the failure but lets the
  // caller carry on.
  for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done());
}

// Every guarded command, started while the install holds the write side, waits at the gate;
// when the install fails it is refused (it takes its permit before the installing flag is
// cleared) and nothing is stored.
void expect_refused_during_install(RouterHarness& h, const std::vector<const CommandRow*>& rows) {
  InstallHold install(h.updates());
  std::vector<std::pair<std::string_view, std::future<Response>>> waiting;
  for (const CommandRow* row : rows) {
    waiting.emplace_back(row->name, h.start_direct(admitted_window(*row), row->name, valid_body(*row)));
  }
  // Waits until the gate counts every call as queued. Without this, the timeout check below could
  // pass merely because a call had not started yet. It also means that each row given must reach
  // the gate by itself.
  wait_until([&] { return h.updates().gate().waiting() == waiting.size(); });
  for (auto& [name, answer] : waiting) {
    // A wait of zero seconds only asks for the state: `timeout` means that the call has no answer
    // yet.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << name;
  }
  // Commands without the guard still run.
  EXPECT_EQ(h.invoke_direct("main", "update_status").kind, Response::Kind::json);
  if (const CommandRow* free = pending_unguarded_async()) {
    EXPECT_EQ(h.invoke_direct(admitted_window(*free), free->name, valid_body(*free)).text,
              "not built yet: " + std::string(free->name));
  }
  // The permit goes first, while the flag is still set. The waiting commands then get their read
  // permits, see the flag and refuse. With the flag cleared first, they would find no install and
  // run.
  install.write.reset();
  for (auto& [name, answer] : waiting) {
    const auto r = RouterHarness::wait(answer);
    EXPECT_EQ(r.text, kInstallingText) << name;
  }
  // Cleared only after every answer has arrived, for the same reason: a command still on its way
  // past the gate would otherwise run.
  h.updates().set_installing(false);
  EXPECT_EQ(h.updates().gate().readers(), 0U);
}

TEST(RouterGuard, WhileAnInstallHoldsTheGateEveryGuardedCommandIsRefused) {
  RouterHarness h;
  const std::string rows_before = h.notes().dump();
  std::vector<const CommandRow*> together;
  std::vector<const CommandRow*> imports;  // each takes the one image intake permit first
  for (const auto& row : kCommands) {
    if (row.guard == commands::Guard::none) continue;
    // A built body that places its own guard reaches it only past its own steps; its tests
    // check it there.
    if (row.guard == commands::Guard::body && router::handler_at(commands::command_index(row.name)).built) continue;
    (row.raw_body ? imports : together).push_back(&row);
  }
  // Once every import is built there are none left here.
  ASSERT_FALSE(together.empty());
  expect_refused_during_install(h, together);
  // One at a time, because the single intake permit comes before the gate. Two together would
  // leave the second waiting for the intake, and the number waiting at the gate would never reach
  // 2.
  for (const CommandRow* row : imports) expect_refused_during_install(h, {row});
  EXPECT_EQ(h.notes().dump(), rows_before);

  // Afterwards the same calls run.
  EXPECT_EQ(h.invoke_direct("main", "storage_index").kind, Response::Kind::json);
}

TEST(RouterGuard, AnInstallWaitsForRunningGuardedCommandsAndLaterOnesWaitBehindIt) {
  RouterHarness h;
  // Gives the `storage_page` call further down a stored page to find.
  ASSERT_TRUE(h.notes().save(storage::test_support::text_page("p1", 1, "One", "first")));

  // Hold the storage so that a storage command keeps its read permit while it waits.
  std::promise<void> release;
  // The two promises work in opposite directions: `holding` tells the test that the storage is
  // occupied, and `release` lets the blocker finish.
  std::promise<void> holding;
  std::thread blocker([&] {
    (void)h.notes().storage().run([&](storage::OpenStore&) -> tl::expected<void, std::string> {
      holding.set_value();
      release.get_future().wait();
      return {};
    });
  });
  // Has to come before the command is started, or `storage_index` could get to the storage first
  // and finish without ever holding its permit for long.
  holding.get_future().wait();
  auto running = h.start_direct("main", "storage_index");
  // One reader means that `storage_index` is past the gate and now waits for the storage with its
  // permit in hand.
  wait_until([&] { return h.updates().gate().readers() == 1; });

  // The install asks for the write side and waits.
  asio::io_context installer;
  std::optional<base::FairRwGate::WritePermit> install;
  // The lambda is called right here and captures nothing. Its closure is gone after this
  // statement, while its reference parameters live on in the coroutine and point to objects that
  // outlast it.
  asio::co_spawn(
      installer,
      [](updates::Updates& u, std::optional<base::FairRwGate::WritePermit>& out) -> asio::awaitable<void> {
        auto permit = co_await u.gate().write();
        u.set_installing(true);
        // Moved out to the test's variable, so that the write side stays held after the coroutine
        // has ended.
        out.emplace(std::move(permit));
      }(h.updates(), install),
      asio::detached);
  // `run()` returns once the coroutine has finished, so joining this thread later means that the
  // install has its permit.
  std::thread install_thread([&] { installer.run(); });
  wait_until([&] { return h.updates().gate().waiting() == 1; });
  EXPECT_FALSE(h.updates().gate().write_held());

  // A command arriving now waits behind the install.
  auto later = h.start_direct("main", "storage_page", R"({"id":"p1"})");
  // Only a reader holds the gate, yet this new reader queues behind the waiting install. If it
  // could slip in, a steady stream of commands could keep an install waiting forever.
  wait_until([&] { return h.updates().gate().waiting() == 2; });

  // Starts the chain: the blocker leaves the storage, `storage_index` answers and gives up its
  // read permit, and then the install gets the write side.
  release.set_value();
  blocker.join();
  const auto first = RouterHarness::wait(running);
  EXPECT_EQ(first.kind, Response::Kind::json) << first.text;
  install_thread.join();
  ASSERT_TRUE(install);
  EXPECT_TRUE(h.updates().installing());
  // The install now holds the gate, so the later command must still be waiting. The 50 ms give it
  // time to answer wrongly.
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  // The install is abandoned before it set its flag for good: the later command then runs.
  h.updates().set_installing(false);
  install.reset();
  const auto second = RouterHarness::wait(later);
  EXPECT_EQ(second.kind, Response::Kind::json) << second.text;
  EXPECT_NE(second.text.find("\"pageId\":\"p1\""), std::string::npos);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Blocking work answers its caller from the pool thread it ran on; a work that throws answers
// the caller's text instead of ending the future.
TEST(BlockingPool, WorkAnswersOnThePoolAndAThrowAnswersTheLostText) {
  Runtime runtime(1, 1);
  using Result = tl::expected<int, std::string>;
  // Runs one piece of work to its end and blocks the test thread until the answer is there. That
  // wait also keeps `done`, which the coroutine holds by reference, alive until it has been set.
  auto run = [&runtime](std::function<Result()> work) {
    std::promise<std::pair<Result, bool>> done;
    auto answer = done.get_future();
    asio::co_spawn(
        runtime.executor(),
        [&runtime, work = std::move(work), &done]() mutable -> asio::awaitable<void> {
          auto pending = on_blocking_pool(runtime, std::move(work), std::string("lost"));
          Result result = co_await std::move(pending);
          // Asked after the `co_await`, so it tells where the coroutine resumed. It was started on
          // the runtime's executor, and true means that it went on in the pool's thread.
          done.set_value({std::move(result), runtime.blocking().running_in_this_thread()});
        },
        asio::detached);
    return answer.get();
  };
  const auto [value, on_pool] = run([] { return Result(7); });
  EXPECT_EQ(value, Result(7));
  EXPECT_TRUE(on_pool);
  // The exception must not escape through the coroutine: if it did, `done` would never be set and
  // `run` would block forever.
  const auto [thrown, unused] = run([]() -> Result { throw std::runtime_error("broken"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "lost");
  runtime.stop();
}

}  // namespace
}  // namespace quillet
