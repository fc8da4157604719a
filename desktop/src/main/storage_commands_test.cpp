// The storage and update commands answered through the whole command path (grants, router,
// gate, guard, storage call) from the windows that may call them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image/encode_png.hpp"
#include "image/intake_gate.hpp"
#include "json/codec.hpp"
#include "commands/command_table.hpp"
#include "main/router_harness.hpp"
#include "main/storage_commands.hpp"
#include "platform/files.hpp"
#include "records/page.hpp"
#include "records/settings.hpp"
#include "storage/note_links.hpp"
#include "storage/reads.hpp"
#include "storage/search.hpp"
#include "storage/save.hpp"
#include "storage/settings_row.hpp"

namespace quillet {
namespace {

using framework::Response;
using storage::test_support::text_page;
using test_support::RouterHarness;

// Runs a read on the harness's own storage, past the router, and encodes it as JSON, which gives
// the router's answers something to be compared with. A failed read is recorded as a test failure
// and gives an empty string, so the caller's comparison fails as well.
std::string direct_json(RouterHarness& h, auto read) {
  auto result = h.notes().storage().run(read);
  // The streamed text is evaluated on failure alone, so error() is not read from a result that
  // holds a value.
  EXPECT_TRUE(result) << result.error();
  return result ? json::to_json(*result) : std::string();
}

TEST(StorageCommands, ReadsAnswerWhatTheStorageReads) {
  RouterHarness h;
  ASSERT_TRUE(h.notes().save(text_page("p1", 1, "One", "first")));
  ASSERT_TRUE(h.notes().save(text_page("p2", 1, "Two", "second")));

  const auto index = h.invoke("main", "storage_index");
  ASSERT_EQ(index.kind, Response::Kind::json) << index.text;
  EXPECT_EQ(index.text, direct_json(h, [](storage::OpenStore& s) { return storage::load_page_index(s); }));
  // Both sides of the comparison above share one encoder and would change together; this literal
  // prefix pins the field names, their order and the order of the pages.
  EXPECT_TRUE(index.text.starts_with(R"({"pages":[{"pageId":"p1","title":"One","summary":"first"})")) << index.text;

  const auto load = h.invoke("main", "storage_load");
  ASSERT_EQ(load.kind, Response::Kind::json) << load.text;
  EXPECT_EQ(load.text, direct_json(h, [](storage::OpenStore& s) { return storage::load_daily_pages(s); }));

  const auto page = h.invoke("main", "storage_page", R"({"id":"p2"})");
  ASSERT_EQ(page.kind, Response::Kind::json) << page.text;
  EXPECT_EQ(page.text, json::to_json(text_page("p2", 1, "Two", "second")));

  // The state is changed behind the router's back. storage_page asks for a page in the state
  // "daily", so the id that was answered a moment ago is now refused.
  h.notes().exec("UPDATE pages SET state = 'archived' WHERE page_id = 'p2'");
  EXPECT_EQ(h.invoke("main", "storage_page", R"({"id":"p2"})").text, "页面归属已改变，请刷新列表");
  // Both the answered reads and the refused one have given their read permits back; one left
  // behind would still be counted here.
  EXPECT_EQ(h.updates().gate().readers(), 0U);
}

TEST(StorageCommands, SaveWritesThroughTheRouterAndRefusesConflicts) {
  RouterHarness h;
  const std::string page = json::to_json(text_page("p9", 1, "Nine", "text"));
  const auto saved = h.invoke("main", "storage_save", R"({"requestId":"req-1","page":)" + page + "}");
  ASSERT_EQ(saved.kind, Response::Kind::json) << saved.text;
  EXPECT_EQ(saved.text, R"({"requestId":"req-1","pageId":"p9","revision":1})");
  EXPECT_EQ(h.notes().value("SELECT title FROM pages WHERE page_id = 'p9'"), "Nine");

  // The stored page is at revision 1 already, and this one has the same revision with other
  // content, which makes it a conflict and not a repeat of the first save.
  const std::string older = json::to_json(text_page("p9", 1, "Other", "other content"));
  const std::string before = h.notes().dump();
  const auto conflict = h.invoke("main", "storage_save", R"({"requestId":"req-2","page":)" + older + "}");
  EXPECT_EQ(conflict.text, "页面版本冲突；请保留当前内容并重新打开检查");
  // Equal dumps show that the refused save left no partial write in the database.
  EXPECT_EQ(h.notes().dump(), before);

  // Granted to main only; from the search window the grants refuse, past them the gate.
  EXPECT_EQ(h.invoke("search", "storage_save", R"({"requestId":"r","page":)" + page + "}").text,
            "Command storage_save not allowed by ACL");
  // invoke_direct goes past the grants, so the refusal comes from the router's window gate. The
  // two layers have different texts, which tells them apart.
  EXPECT_EQ(h.invoke_direct("search", "storage_save", R"({"requestId":"r","page":)" + page + "}").text,
            commands::kMainOnly.refusal);
  EXPECT_EQ(h.notes().dump(), before);
}

TEST(StorageCommands, SettingsTakeTheIslandPlacementAndRefuseInvalidOnes) {
  RouterHarness h;
  Settings sent = default_settings();
  sent.current_page = "p1";
  sent.window.x = 10;
  const auto plain = h.invoke("main", "storage_settings", R"({"settings":)" + json::to_json(sent) + "}");
  ASSERT_EQ(plain.kind, Response::Kind::json) << plain.text;
  EXPECT_EQ(plain.text, "null");
  auto stored = h.notes().storage().run([](storage::OpenStore& s) { return storage::load_settings(s); });
  ASSERT_TRUE(stored);
  // No WindowPlacementSource is managed yet, and the placement sent by the page, x = 10 included,
  // is stored as it came.
  EXPECT_EQ(stored->settings, sent);

  WindowMemory island = default_window_memory();
  island.x = 321;
  island.edge = "left";
  // The command looks the source up on each call, so one managed after the first save takes effect
  // on the next.
  h.app().manage(WindowPlacementSource{[island] { return std::optional<WindowMemory>(island); }});
  ASSERT_EQ(h.invoke("main", "storage_settings", R"({"settings":)" + json::to_json(sent) + "}").text, "null");
  stored = h.notes().storage().run([](storage::OpenStore& s) { return storage::load_settings(s); });
  ASSERT_TRUE(stored);
  // The island's placement replaces the whole window part: x is 321, not the 10 that was sent. The
  // other settings still come from the page, as current_page shows.
  EXPECT_EQ(stored->settings.window, island);
  EXPECT_EQ(stored->settings.current_page, "p1");

  const std::string before = h.notes().dump();
  Settings invalid = sent;
  invalid.material = "chrome";
  EXPECT_EQ(h.invoke("main", "storage_settings", R"({"settings":)" + json::to_json(invalid) + "}").text,
            "无效的窗口偏好");
  // The refusal is for the material; the placement taken from the island is not stored on its own
  // either.
  EXPECT_EQ(h.notes().dump(), before);
}

TEST(StorageCommands, AnUnavailableStoreAnswersItsOwnText) {
  // A storage is managed here, so the commands get past their check for a missing one; the text
  // expected below is the substitute's own, not the general unavailable text.
  auto lab = std::make_shared<storage::Storage>(storage::Storage::lab_substitute());
  RouterHarness h(lab);
  for (const auto name : {"storage_index", "storage_load"}) EXPECT_EQ(h.invoke("main", name).text, "请使用保存原型入口");
  EXPECT_EQ(h.invoke("main", "storage_page", R"({"id":"p1"})").text, "请使用保存原型入口");
}

TEST(StorageCommands, SearchAndNoteLinksAnswerThroughTheRouter) {
  RouterHarness h;
  ASSERT_TRUE(h.notes().save(text_page("p1", 1, "Harbor", "boats in the harbor")));
  ASSERT_TRUE(h.notes().save(text_page("p2", 1, "Other", "nothing here")));

  const auto direct = direct_json(h, [](storage::OpenStore& s) { return storage::search_notes(s, "harbor", false, 0); });
  for (const auto window : {"main", "search"}) {
    const auto found = h.invoke(window, "note_search", R"({"query":"harbor","archived":false,"offset":0})");
    ASSERT_EQ(found.kind, Response::Kind::json) << found.text;
    EXPECT_EQ(found.text, direct) << window;
  }
  // Two equal answers could both be empty, so the shared result must also name the page that
  // matches.
  EXPECT_NE(direct.find("\"pageId\":\"p1\""), std::string::npos);
  const auto target = h.invoke("search", "note_search_target", R"({"id":"p1","state":"daily","revision":1})");
  EXPECT_EQ(target.text, R"({"page":)" + json::to_json(text_page("p1", 1, "Harbor", "boats in the harbor")) +
                             R"(,"files":{}})");
  // The page is at revision 1. A result that names revision 2 is refused, so a hit that no longer
  // fits the page is not opened.
  EXPECT_EQ(h.invoke("main", "note_search_target", R"({"id":"p1","state":"daily","revision":2})").text,
            "页面已改变，请从更新后的结果重新打开");

  // The unknown id is left out of the answer and does not fail the request for the known one.
  EXPECT_EQ(h.invoke("settings", "note_link_metadata", R"({"ids":["p2","unknown"]})").text,
            R"([{"pageId":"p2","title":"Other","state":"daily","revision":1}])");
  const auto candidates =
      h.invoke("main", "note_link_query", R"({"source":"p2","query":"","archived":false,"offset":0,"live":[]})");
  ASSERT_EQ(candidates.kind, Response::Kind::json) << candidates.text;
  EXPECT_EQ(candidates.text, direct_json(h, [](storage::OpenStore& s) {
              return storage::note_link_query(s, "p2", "", false, 0, {});
            }));

  // A link from p2 to a new page t1, created once and then confirmed.
  const json::Value link = json::Object{{"type", "noteLink"}, {"attrs", json::Object{{"targetPageId", "t1"}, {"blockId", "b1"}}}};
  // The link sits in p2 at revision 2 while revision 1 is stored; that stored revision is what the
  // create call passes as its base.
  const Page linked = storage::test_support::make_page("p2", 2, "Other", storage::test_support::doc({link}));
  // The closing brace is left off so that the confirm calls can add it alone and the create call
  // can add its base first.
  const std::string arguments = R"({"page":)" + json::to_json(linked) + R"(,"target":"t1","block":"b1")";
  // Confirm, create, confirm: the first answer is false because the link is not stored yet. Create
  // then writes p2 at revision 2 together with the new page t1, and the same confirm arguments
  // answer true.
  EXPECT_EQ(h.invoke("main", "note_link_confirm", arguments + "}").text, "false");
  EXPECT_EQ(h.invoke("main", "note_link_create", arguments + R"(,"base":1})").text, "null");
  EXPECT_EQ(h.invoke("main", "note_link_confirm", arguments + "}").text, "true");
  EXPECT_EQ(h.notes().value("SELECT revision FROM pages WHERE page_id = 'p2'"), "2");
  EXPECT_EQ(h.notes().value("SELECT COUNT(*) FROM pages WHERE page_id = 't1'"), "1");
  EXPECT_EQ(h.updates().gate().readers(), 0U);
}

// Encodes a test picture of the given size, so that the imports get a real PNG and not just bytes
// of the right length.
framework::Bytes png_bytes(std::uint32_t width, std::uint32_t height) {
  auto image = image::allocate_image(width, height, image::ColorType::rgb8);
  EXPECT_TRUE(image);
  // The cast keeps the low eight bits: byte 36 is 252, and byte 37, from 259, becomes 3. The
  // pixels vary but are the same on every run.
  for (std::size_t i = 0; i < image->pixels.size(); ++i) image->pixels.data()[i] = static_cast<std::uint8_t>(i * 7);
  const auto png = image::encode_png(*image);
  EXPECT_TRUE(png) << png.error();
  return framework::Bytes(png->begin(), png->end());
}

TEST(StorageCommands, ImagesAreImportedAndReadAsBytes) {
  RouterHarness h;
  const auto png = png_bytes(100, 50);
  const auto stored = h.invoke("main", "image_import", png);
  ASSERT_EQ(stored.kind, Response::Kind::json) << stored.text;
  const auto record = json::parse(stored.text);
  ASSERT_TRUE(record);
  const std::string id = record->find("assetId")->as_string();
  EXPECT_EQ(stored.text, R"({"assetId":")" + id + R"(","width":100,"height":50})");
  // The same bytes through the other import command give the same id. This command answers the
  // bare id as a JSON string, where image_import answers a record with the size.
  EXPECT_EQ(h.invoke("main", "storage_import", png).text, "\"" + id + "\"");

  const auto bytes = h.invoke("main", "storage_asset", R"({"id":")" + id + R"("})");
  ASSERT_EQ(bytes.kind, Response::Kind::bytes) << bytes.text;
  EXPECT_EQ(bytes.bytes, png);

  // No page holds the image in this test. The search window's scope is the searchable pages, so it
  // is refused, while the main window's scope lets the same id through below.
  const auto thumbnail = h.invoke("search", "storage_thumbnail", R"({"id":")" + id + R"("})");
  // The search window sees images of daily or archived pages only.
  EXPECT_EQ(thumbnail.text, "此图片不在可搜索便笺中");
  const auto own = h.invoke("main", "storage_thumbnail", R"({"id":")" + id + R"("})");
  ASSERT_EQ(own.kind, Response::Kind::bytes) << own.text;
  // The size is asserted first because the next line indexes the bytes; the second byte of a PNG
  // signature is the letter P.
  ASSERT_GT(own.bytes.size(), 8U);
  EXPECT_EQ(own.bytes[1], 'P');
  EXPECT_EQ(h.invoke("main", "storage_asset", R"({"id":"ABC"})").text, "无效图片标识");
  // Windows the reads do not serve get the gate's text.
  EXPECT_EQ(h.invoke_direct("search", "storage_asset", R"({"id":")" + id + R"("})").text, commands::kMainOnly.refusal);
  // Called past the grants, so that the gate itself has to refuse these two windows.
  for (const auto window : {"clipboard", "preview"}) {
    EXPECT_EQ(h.invoke_direct(window, "storage_thumbnail", R"({"id":")" + id + R"("})").text,
              commands::kPageWindows.refusal)
        << window;
  }
  EXPECT_EQ(h.updates().gate().readers(), 0U);
}

TEST(StorageCommands, ImportsRefuseJsonOversizedAndConcurrentBodies) {
  RouterHarness h;
  for (const auto name : {"storage_import", "image_import"}) {
    EXPECT_EQ(h.invoke("main", name, R"({"bytes":[1]})").text, "需要二进制图片") << name;
    // 8 MiB is 8 × 1,048,576 = 8,388,608 bytes, so this body is one byte over. Its zeros are no
    // picture either; the size text shows that the length is checked before the content.
    EXPECT_EQ(h.invoke("main", name, framework::Bytes(8'388'609, 0)).text, "每张图片须在 8 MiB 以内") << name;
    EXPECT_EQ(h.invoke_direct("settings", name, png_bytes(4, 4)).text, commands::kMainOnly.refusal);
    // The permit is held to the end of this pass of the loop, so a valid small PNG is refused as
    // busy. It must be gone by the next pass, which takes it again.
    auto held = image::try_enter_image_intake();
    ASSERT_TRUE(held);
    EXPECT_EQ(h.invoke("main", name, png_bytes(4, 4)).text, image::kIntakeBusyText) << name;
  }
  // None of the refusals, for either command, left an asset row behind.
  EXPECT_EQ(h.notes().value("SELECT COUNT(*) FROM assets"), "0");
}

TEST(UpdateCommands, StatusAndAutomaticPreferenceThroughTheRouter) {
  RouterHarness h;
  const std::string idle =
      R"({"phase":"idle","version":null,"notes":"","bytes":0,"downloaded":0,"error":"","automatic":true})";
  EXPECT_EQ(h.invoke("main", "update_status").text, idle);
  EXPECT_EQ(h.invoke("settings", "update_status").text, idle);
  EXPECT_EQ(h.invoke_direct("search", "update_status").text, commands::kUpdateStatusWindows.refusal);
  // Asking for the status does not create the preference file; it appears once the preference is
  // set.
  EXPECT_FALSE(std::filesystem::exists(h.notes().root() / "updates.json"));

  EXPECT_EQ(h.invoke_direct("main", "update_automatic", R"({"enabled":false})").text, "请在关于与更新中操作");
  // A refused change must not announce a new state to the windows.
  EXPECT_TRUE(h.take_update_events().empty());

  const auto off = h.invoke("settings", "update_automatic", R"({"enabled":false})");
  const std::string off_state =
      R"({"phase":"idle","version":null,"notes":"","bytes":0,"downloaded":0,"error":"","automatic":false})";
  EXPECT_EQ(off.text, off_state);
  // Exactly one event, with the same state as the reply, so the other windows learn what the
  // caller was told.
  EXPECT_EQ(h.take_update_events(), std::vector<std::string>{off_state});
  auto file = platform::read_file(h.notes().root() / "updates.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, R"({"automatic":false,"lastCheck":0})");

  // Busy while another update operation runs; the install's gate does not hold it up.
  auto operation = h.updates().try_begin_operation();
  ASSERT_TRUE(operation);
  // The operation and the write side of the gate are both held to the end of the test. The busy
  // text below comes from the operation, and the status is still answered while the gate is taken.
  auto write = h.updates().gate().try_write();
  ASSERT_TRUE(write);
  EXPECT_EQ(h.invoke("settings", "update_automatic", R"({"enabled":true})").text, "更新操作正在进行，请稍候。");
  // The state still says automatic is false, so the refused call changed nothing.
  EXPECT_EQ(h.invoke("main", "update_status").text, off_state);
  EXPECT_TRUE(h.take_update_events().empty());
}

}  // namespace
}  // namespace quillet
