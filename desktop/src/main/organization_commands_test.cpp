// The organization commands through the whole command path: changes applied by the main
// window with their texts, revisions and "organization-changed"; the settings window's request
// handed to a main page that answers, or does not, on a manual clock; the lists, page reads and
// settings read, and the windows they refuse.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "commands/command_table.hpp"
#include "main/router_harness.hpp"
#include "organization/changes.hpp"
#include "organization/lists.hpp"
#include "organization/maintenance.hpp"
#include "organization/organizer.hpp"
#include "storage/page_test_support.hpp"
#include "storage/save.hpp"
#include "base/try.hpp"

namespace quillet {
namespace {

using framework::Response;
using storage::test_support::text_page;
using test_support::RouterHarness;
using namespace std::chrono_literals;

// Events of one name to one window, as a page listening there would get them.
class EventLog {
 public:
  EventLog(RouterHarness& h, std::string event, std::string window) {
    // The target limits the log to events that reach the given window. The listener and the test
    // may run on different threads, hence the mutex around payloads_.
    h.app().events().listen_native(std::move(event), framework::EventTarget::any_label(std::move(window)),
                                   [this](const framework::EventMessage& m) {
                                     std::lock_guard lock(mutex_);
                                     payloads_.push_back(m.payload);
                                     arrived_.notify_all();
                                   });
  }
  // Waits for the n-th payload (1-based).
  std::string wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The limit is real time, even in tests that run the organizer on a manual clock. The text
    // returned on a timeout is not JSON, so it equals no expected payload and a comparison simply
    // fails. Payloads stay in the log, and n must be at least 1.
    if (!arrived_.wait_for(lock, 20s, [&] { return payloads_.size() >= n; })) return "<none>";
    return payloads_[n - 1];
  }
  // Does not wait, so it shows only what has arrived so far. The tests use it after the calls in
  // question have answered, to show that no further event was sent.
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return payloads_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> payloads_;
};

// Joins the parts without escaping, so the arguments must need none in JSON. The revision is the
// one the caller believes to be current; a test passes an old one to provoke a refusal. The target
// may be a state or the word "restore".
std::string move_json(std::string_view id, int revision, std::string_view from, std::string_view to) {
  return R"({"kind":"move","id":")" + std::string(id) + R"(","revision":)" + std::to_string(revision) +
         R"(,"from":")" + std::string(from) + R"(","to":")" + std::string(to) + R"(","blank":"blank-1"})";
}

TEST(OrganizationCommands, MainAppliesChangesAndTellsTheSettingsWindow) {
  RouterHarness h;
  EventLog changed(h, std::string(organizer::kChangedEvent), "settings");
  ASSERT_TRUE(h.notes().save(text_page("p1", 1, "One", "first")));
  ASSERT_TRUE(h.notes().save(text_page("p2", 1, "Two", "second")));

  const auto archived = h.invoke("main", "organization_apply",
                                 R"({"change":)" + move_json("p2", 1, "daily", "archived") + R"(,"silent":true})");
  ASSERT_EQ(archived.kind, Response::Kind::json) << archived.text;
  // The move raises the page's revision from 1 to 2, and later changes have to name the new
  // number. The archive here and the deletion in the next test both carry an undo token although
  // their silent flags differ.
  EXPECT_NE(archived.text.find(R"("changedIds":["p2"],"open":null,"page":{"pageId":"p2","revision":2,"state":"archived","title":"Two"}})"),
            std::string::npos)
      << archived.text;
  EXPECT_NE(archived.text.find(R"("undo":")"), std::string::npos) << archived.text;
  EXPECT_EQ(changed.wait(1), "null");

  // A page in the archive refuses saves with the storage's text.
  const auto saved = h.invoke("main", "storage_save",
                              R"({"requestId":"r","page":)" + json::to_json(text_page("p2", 2, "Two", "x")) + "}");
  EXPECT_EQ(saved.text, storage::kPageLeftDailyText);
  EXPECT_EQ(h.notes().value("SELECT state FROM pages WHERE page_id='p2'"), "archived");

  // Two refusals follow, and the dump taken here shows that neither wrote anything. The first
  // names revision 1 while the page is at 2.
  const std::string before = h.notes().dump();
  EXPECT_EQ(h.invoke("main", "organization_apply",
                     R"({"change":)" + move_json("p2", 1, "archived", "daily") + R"(,"silent":false})")
                .text,
            organizer::kPageChangedText);
  // The revision is right this time, so the calling window is the only reason left to refuse.
  EXPECT_EQ(h.invoke_direct("settings", "organization_apply",
                            R"({"change":)" + move_json("p2", 2, "archived", "daily") + R"(,"silent":false})")
                .text,
            commands::kMainOnly.refusal);
  EXPECT_EQ(h.notes().dump(), before);
  // Still the one event from the archive: a refused change must not make the settings window
  // reload its list.
  EXPECT_EQ(changed.count(), 1u);

  const auto restored = h.invoke("main", "organization_apply",
                                 R"({"change":)" + move_json("p2", 2, "archived", "daily") + R"(,"silent":false})");
  ASSERT_EQ(restored.kind, Response::Kind::json) << restored.text;
  // Moving the page back offers no undo and names it in "open", unlike the archive above, where
  // the two were the other way round.
  EXPECT_NE(restored.text.find(R"("undo":null,"changedIds":["p2"],"open":"p2")"), std::string::npos) << restored.text;
  EXPECT_EQ(h.updates().gate().readers(), 0U);
}

TEST(OrganizationCommands, ReorderDeleteRestoreAndUndoThroughTheBridge) {
  RouterHarness h;
  for (const auto* id : {"p1", "p2", "p3"}) ASSERT_TRUE(h.notes().save(text_page(id, 1, id, "text")));
  const auto apply = [&](const std::string& change) {
    return h.invoke("main", "organization_apply", R"({"change":)" + change + R"(,"silent":false})");
  };
  // Three pages are stored and the order names two, so it counts as stale. A reorder has to list
  // every daily page, or the place of the missing one would be undecided.
  EXPECT_EQ(apply(R"({"kind":"reorder","ids":["p3","p1"]})").text, organizer::kReorderStaleText);
  const auto reordered = apply(R"({"kind":"reorder","ids":["p3","p1","p2"]})");
  // A reorder changes no page's content or state, so no ids are reported and there is nothing to
  // undo; the result shows only in the order of the index.
  EXPECT_NE(reordered.text.find(R"("undo":null,"changedIds":[],"open":null,"page":null})"), std::string::npos)
      << reordered.text;
  EXPECT_TRUE(reordered.text.starts_with(R"({"index":{"pages":[{"pageId":"p3")")) << reordered.text;

  const auto deleted = apply(move_json("p1", 1, "daily", "deleted"));
  ASSERT_EQ(deleted.kind, Response::Kind::json) << deleted.text;
  // The searched text is 8 characters long, so the token starts 8 after the match and runs to the
  // next quotation mark.
  const auto token_at = deleted.text.find(R"("undo":")") + 8;
  const std::string token = deleted.text.substr(token_at, deleted.text.find('"', token_at) - token_at);
  const auto undone = apply(R"({"kind":"undo","token":")" + token + R"("})");
  EXPECT_NE(undone.text.find(R"("undo":null,"changedIds":["p1"],"open":null,"page":null})"), std::string::npos)
      << undone.text;
  // A token works once. The same one fails on the second try, even though it has just been
  // accepted.
  EXPECT_EQ(apply(R"({"kind":"undo","token":")" + token + R"("})").text, organizer::kUndoExpiredText);
  // State, revision and position joined together. The revision went from 1 to 2 with the deletion
  // and to 3 with the undo. The position is 1 because the reorder put p1 second, after p3 at 0,
  // and the undo returned it there.
  EXPECT_EQ(h.notes().value("SELECT state || revision || position FROM pages WHERE page_id='p1'"), "daily31");

  // Deleting again takes revision 3 to 4, which the restore has to name; the restore itself gives
  // 5. The target "restore" brings the page back to the daily list.
  ASSERT_EQ(apply(move_json("p1", 3, "daily", "deleted")).kind, Response::Kind::json);
  const auto restored = apply(move_json("p1", 4, "deleted", "restore"));
  EXPECT_NE(restored.text.find(R"("page":{"pageId":"p1","revision":5,"state":"daily","title":"p1"}})"), std::string::npos)
      << restored.text;
}

TEST(OrganizationCommands, ListsPagesAndSettingsForThePageWindowsOnly) {
  RouterHarness h;
  ASSERT_TRUE(h.notes().save(text_page("p1", 1, "One", "first")));
  ASSERT_TRUE(h.notes().save(text_page("p2", 1, "Two", "second")));
  // Written straight into the table, so the page is archived without a new revision and without a
  // recorded origin. The list below therefore shows revision 1, date 5 and "from" null.
  h.notes().exec("UPDATE pages SET state='archived', archived_at=5 WHERE page_id='p2'");

  // The query is in capitals and the text in small letters, so this also covers matching without
  // regard to case. Page p1 is daily and stays out of the list.
  const auto listed = h.invoke("settings", "organization_list", R"({"state":"archived","query":"SEC","offset":0})");
  EXPECT_EQ(listed.text, R"({"items":[{"pageId":"p2","title":"Two","summary":"second","revision":1,"date":5,)"
                         R"("from":null,"thumbnail":null}],"more":false})");
  // State names, unlike the query, must match exactly: a capital letter is enough for a refusal.
  EXPECT_EQ(h.invoke("main", "organization_list", R"({"state":"Archived","query":"","offset":0})").text,
            organizer::kInvalidListText);
  EXPECT_EQ(h.invoke("settings", "organization_page", R"({"id":"p2","state":"archived"})").text,
            json::to_json(text_page("p2", 1, "Two", "second")));
  // "daily" is refused as a state, although p1 really is a daily page. In the next call "deleted"
  // is allowed as a state but does not fit p1, so the text is a different one.
  EXPECT_EQ(h.invoke("main", "organization_page", R"({"id":"p1","state":"daily"})").text,
            organizer::kReadOnlyStatesText);
  EXPECT_EQ(h.invoke("main", "organization_page", R"({"id":"p1","state":"deleted"})").text, "页面归属已改变，请刷新列表");
  EXPECT_EQ(h.invoke("settings", "settings_info").text.find(R"("currentPage":"p1")") != std::string::npos, true);
  // Both windows are refused by all three reads with the same text, while the main and settings
  // windows were served above.
  for (const auto window : {"clipboard", "preview"}) {
    EXPECT_EQ(h.invoke_direct(window, "organization_list", R"({"state":"daily","query":"","offset":0})").text,
              commands::kPageWindows.refusal);
    EXPECT_EQ(h.invoke_direct(window, "organization_page", R"({"id":"p2","state":"archived"})").text,
              commands::kPageWindows.refusal);
    EXPECT_EQ(h.invoke_direct(window, "settings_info").text, commands::kPageWindows.refusal);
  }
}

TEST(OrganizationCommands, MaintainPurgesWithoutDeletingFilesAndSaysSoOnlyWhenItDid) {
  RouterHarness h;
  EventLog purged(h, std::string(organizer::kPurgedEvent), "main");
  // Nothing is stored yet, so the count is 0 and no event may follow; the single event counted at
  // the end confirms it.
  EXPECT_EQ(h.invoke("main", "organization_maintain").text, "0");
  // An asset that has been an orphan since time 0, long enough for any cleanup by age. It must
  // survive the run all the same.
  h.notes().exec("INSERT INTO assets(asset_id, mime, bytes, orphan_since) VALUES('" + std::string(64, 'c') +
                 "', 'image/png', 1, 0)");
  ASSERT_TRUE(h.notes().save(text_page("p1", 1, "One", "first")));
  ASSERT_TRUE(h.notes().save(text_page("p2", 1, "Two", "second")));
  // Deleted at time 0, so the page is long overdue and the next run purges it. The answer of 1
  // counts this page and not the asset.
  h.notes().exec("UPDATE pages SET state='deleted', deleted_at=0, deleted_from='daily' WHERE page_id='p2'");
  EXPECT_EQ(h.invoke("main", "organization_maintain").text, "1");
  EXPECT_EQ(purged.wait(1), "null");
  EXPECT_EQ(purged.count(), 1u);
  EXPECT_EQ(h.notes().value("SELECT COUNT(*) FROM assets"), "1");
  EXPECT_EQ(h.invoke_direct("settings", "organization_maintain").text, commands::kMainOnly.refusal);
}

TEST(OrganizationCommands, SettingsRequestsGoToTheMainPageOneAtATime) {
  RouterHarness h;
  // This clock is never advanced, so no request here can end by running out of time.
  base::ManualClock clock;
  h.app().manage(std::make_shared<organizer::Organizer>(clock));
  EventLog requests(h, std::string(organizer::kRequestEvent), "main");
  const std::string restore = R"({"change":)" + move_json("p2", 2, "deleted", "restore") + "}";

  auto first = h.start_direct("settings", "organization_request", restore);
  // Ids count from 1, and the main page receives the change together with the id it has to answer
  // with.
  EXPECT_EQ(requests.wait(1), R"({"id":1,"change":)" + move_json("p2", 2, "deleted", "restore") + "}");
  // One at a time; the refused call uses up an id.
  EXPECT_EQ(h.invoke_direct("settings", "organization_request", R"({"change":{"kind":"undo","token":"1-1"}})").text,
            organizer::kRequestPendingText);
  // Id 2 went to the refused call, so nobody waits for it. The answer is accepted with null and
  // must not end the first request, which still waits under id 1.
  EXPECT_EQ(h.invoke_direct("main", "organization_resolve", R"({"id":2,"outcome":{"undo":null,"error":"x"}})").text,
            "null");
  EXPECT_EQ(h.invoke_direct("main", "organization_resolve", R"({"id":1,"outcome":{"undo":null,"error":"页面已改变"}})")
                .text,
            "null");
  // An error inside the outcome reaches the settings window as part of an ordinary answer; it does
  // not make the command itself fail.
  EXPECT_EQ(RouterHarness::wait(first).text, R"({"undo":null,"error":"页面已改变"})");

  // The settings window may not change the daily list; nothing reaches the main page.
  for (const auto& change : {std::string(R"({"kind":"reorder","ids":["a"]})"), move_json("p1", 1, "daily", "archived")}) {
    // The first request has ended, so the slot is free and the refusal comes from the change
    // itself: a reorder, or a move that starts in the daily list.
    EXPECT_EQ(h.invoke_direct("settings", "organization_request", R"({"change":)" + change + "}").text,
              organizer::kDailyChangeRefusedText);
  }
  EXPECT_EQ(h.invoke_direct("main", "organization_request", restore).text, "仅设置窗口可请求整理");
  // Only the first request was sent on. The one refused as pending, the two daily changes and the
  // call from the main window never reached the main page.
  EXPECT_EQ(requests.count(), 1u);
}

TEST(OrganizationCommands, TheMainPageIsWokenBeforeTheRequestAndRevealedForFocus) {
  RouterHarness h;
  auto organizer = std::make_shared<organizer::Organizer>();
  h.app().manage(organizer);
  EventLog requests(h, std::string(organizer::kRequestEvent), "main");
  std::atomic<int> wakes{0};
  std::atomic<bool> wake_fails{true};
  // Stands in for the waker that install_organizer_seams would set, and can be switched from
  // failing to succeeding between calls.
  organizer->seams().wake_webview = [&]() -> tl::expected<void, std::string> {
    ++wakes;
    if (wake_fails) return base::fail("WebView resume callback unavailable");
    return {};
  };
  const std::string undo = R"({"change":{"kind":"undo","token":"5-1"}})";
  // A failed wake emits nothing and frees the slot.
  EXPECT_EQ(h.invoke_direct("settings", "organization_request", undo).text, organizer::kMainUnavailableText);
  EXPECT_EQ(requests.count(), 0u);
  wake_fails = false;
  auto waiting = h.start_direct("settings", "organization_request", undo);
  // The id is 2 because the request with the failed wake had already taken 1. That it goes out at
  // all shows that the failure left the slot free.
  EXPECT_EQ(requests.wait(1), R"({"id":2,"change":{"kind":"undo","token":"5-1"}})");
  // One wake for each request, including the failed one: the page is not assumed to be awake from
  // an earlier try.
  EXPECT_EQ(wakes.load(), 2);
  h.invoke_direct("main", "organization_resolve", R"({"id":2,"outcome":{"undo":null,"error":null}})");
  EXPECT_EQ(RouterHarness::wait(waiting).text, R"({"undo":null,"error":null})");

  // The focus request reveals the island unforced and answers what the reveal says.
  std::atomic<int> reveals{0};
  // A forced reveal would answer "forced", so the texts below also prove that the flag is false.
  // The first reveal fails and the second succeeds, which gives one error and one null.
  organizer->seams().reveal_island = [&](bool forced) -> tl::expected<void, std::string> {
    if (forced) return base::fail("forced");
    if (++reveals == 1) return base::fail("窗口尚未就绪");
    return {};
  };
  EXPECT_EQ(h.invoke_direct("main", "organization_focus").text, "窗口尚未就绪");
  EXPECT_EQ(h.invoke_direct("main", "organization_focus").text, "null");
  EXPECT_EQ(h.invoke_direct("settings", "organization_focus").text, commands::kMainOnly.refusal);
  // The call from the settings window was refused before it reached the seam, so it adds no
  // reveal.
  EXPECT_EQ(reveals.load(), 2);
}

TEST(OrganizationCommands, ARequestNobodyAnswersEndsAfterThirtySeconds) {
  RouterHarness h;
  base::ManualClock clock;
  h.app().manage(std::make_shared<organizer::Organizer>(clock));
  EventLog requests(h, std::string(organizer::kRequestEvent), "main");
  const std::string undo = R"({"change":{"kind":"undo","token":"5-1"}})";

  auto waiting = h.start_direct("settings", "organization_request", undo);
  // The clock may move only once the request is out; time that passed before it was made would not
  // count towards its limit.
  ASSERT_NE(requests.wait(1), "<none>");
  clock.advance(29'999ms);
  // The 50 ms are real time and give a request that ended too early the chance to show it. On the
  // manual clock it is still one millisecond short of 30 seconds.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  // 29,999 ms and this one make exactly 30,000, so the limit itself already ends the request.
  clock.advance(1ms);
  EXPECT_EQ(RouterHarness::wait(waiting).text, organizer::kTimedOutText);
  // The late answer is dropped and the slot is free again.
  EXPECT_EQ(h.invoke_direct("main", "organization_resolve", R"({"id":1,"outcome":{"undo":"t","error":null}})").text,
            "null");
  auto next = h.start_direct("settings", "organization_request", undo);
  // The new request has its own id, so the answer given late for id 1 cannot be mistaken for an
  // answer to this one.
  EXPECT_EQ(requests.wait(2), R"({"id":2,"change":{"kind":"undo","token":"5-1"}})");
  h.invoke_direct("main", "organization_resolve", R"({"id":2,"outcome":{"undo":"t","error":null}})");
  EXPECT_EQ(RouterHarness::wait(next).text, R"({"undo":"t","error":null})");
}

}  // namespace
}  // namespace quillet
