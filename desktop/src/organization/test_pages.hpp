// Test support for the organization tests: a notes store in a temporary folder with pages put
// straight into any collection, changes applied at a given time, and rows read back as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "organization/changes.hpp"
#include "storage/page_test_support.hpp"
#include "storage/settings_row.hpp"

namespace quillet::organizer::test_support {

// A fixed time in Unix milliseconds. Tests state their boundaries as offsets from it, so results
// do not depend on the real clock.
inline constexpr std::int64_t kT0 = 1'700'000'000'000;

class OrganizedNotes {
 public:
  storage::test_support::NotesRoot notes;

  // A page with title "T <id>" and one paragraph of `text`.
  void add(std::string_view id, std::int64_t position, std::string_view state = "daily", std::int64_t revision = 1,
           std::optional<std::int64_t> archived_at = std::nullopt, std::optional<std::int64_t> deleted_at = std::nullopt,
           std::optional<std::string> deleted_from = std::nullopt, std::string_view text = "") {
    // ?1 serves as both the id and the end of the title. `text` goes into search_text alone; the
    // stored document holds the fixed paragraph "x".
    auto insert = notes.db().prepare(
        "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, state, search_text,"
        " archived_at, deleted_at, deleted_from) VALUES (?1, 1, ?2, 'T ' || ?1,"
        " '{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"x\"}]}]}',"
        " ?3, ?4, ?5, ?6, ?7, ?8)");
    // A failed ASSERT leaves this method but not the calling test, which carries on without the
    // page.
    ASSERT_TRUE(insert) << insert.error();
    ASSERT_TRUE(insert->bind(1, id));
    ASSERT_TRUE(insert->bind(2, revision));
    ASSERT_TRUE(insert->bind(3, position));
    ASSERT_TRUE(insert->bind(4, state));
    ASSERT_TRUE(insert->bind(5, text));
    // Absent times and origin are bound as NULL, not as 0 or empty text, because 0 is a valid time
    // that tests use for "long ago".
    ASSERT_TRUE(archived_at ? insert->bind(6, *archived_at) : insert->bind_null(6));
    ASSERT_TRUE(deleted_at ? insert->bind(7, *deleted_at) : insert->bind_null(7));
    ASSERT_TRUE(deleted_from ? insert->bind(8, *deleted_from) : insert->bind_null(8));
    auto done = insert->run();
    ASSERT_TRUE(done) << done.error();
  }

  // Saves a complete set of default settings with this page as current, so settings stored earlier
  // are replaced.
  void set_current(std::string_view id) {
    Settings settings = default_settings();
    settings.current_page = std::string(id);
    ASSERT_TRUE(notes.storage().run([&](storage::OpenStore& store) { return storage::save_settings(store, settings); }));
  }

  tl::expected<OrganizationOutcome, std::string> apply(const Change& change, std::int64_t now = kT0, bool silent = false) {
    return notes.storage().run(
        [&](storage::OpenStore& store) { return apply_organization_change(store, change, now, silent); });
  }

  // "state position revision archived_at deleted_at deleted_from", "NULL" for null.
  std::string row(std::string_view id) {
    // In SQL, joining with NULL makes the entire text NULL, hence the IFNULL on the three nullable
    // columns. A page added at position 5, deleted at time 0 from daily with revision 2, reads
    // "deleted 5 2 NULL 0 daily".
    return notes.value("SELECT state || ' ' || position || ' ' || revision || ' ' || IFNULL(archived_at,'NULL') || ' ' ||"
                       " IFNULL(deleted_at,'NULL') || ' ' || IFNULL(deleted_from,'NULL') FROM pages WHERE page_id='" +
                       std::string(id) + "'");
  }

  std::string stored_current() {
    return notes.value("SELECT json_extract(json,'$.currentPage') FROM settings WHERE id=1");
  }

  // Returns whatever running `f` on the store gives, so callers can use it for different result
  // types.
  template <class F>
  auto with_store(F f) {
    return notes.storage().run(f);
  }
};

// `blank` has a default so that tests with no interest in that id can leave it out.
inline Change move(std::string id, std::uint64_t revision, std::string from, std::string to,
                   std::string blank = "blank-1") {
  return change::Move{std::move(id), revision, std::move(from), std::move(to), std::move(blank)};
}

}  // namespace quillet::organizer::test_support
