// The in-memory page index: it answers exactly what the database query answers after any mix
// of saves, refused and rolled-back saves, writes behind the writer's back, transactions,
// other connections, VACUUM and unreadable rows, and it reads back only the rows written.
#include "storage/page_cache.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>

#include "storage/page_test_support.hpp"
#include "storage/reads.hpp"

namespace quillet::storage {
namespace {

using test_support::doc;
using test_support::image_node;
using test_support::make_page;
using test_support::NotesRoot;
using test_support::run;
using test_support::paragraph;
using test_support::text_page;

// The counters only grow meaning as differences, so tests take them before and after the steps
// they measure. A store that refuses the call makes value() throw, which ends the test instead of
// yielding invented counts.
PageIndexCache::Counts counts(NotesRoot& notes) {
  auto answer = run(notes, [](OpenStore& store) -> tl::expected<PageIndexCache::Counts, std::string> {
    return store.page_cache.counts();
  });
  return answer.value();
}

// An error becomes text as well, so two failed reads compare equal only when their messages match.
// The settings warning and the other settings are left out here; expect_exact covers them with the
// full comparison.
std::string describe(const tl::expected<StorageIndex, std::string>& index) {
  if (!index) return "error: " + index.error();
  std::ostringstream out;
  for (const auto& page : index->pages) out << page.page_id << " | " << page.title << " | " << page.summary << "\n";
  out << "current page: " << index->settings.current_page << "\n";
  return out.str();
}

// The cached answer against the query's, both read in the same state.
void expect_exact(NotesRoot& notes, const std::string& step) {
  // Nothing may write between these two reads, or they would describe different states. The
  // uncached read goes straight to the connection and neither uses nor fills the cache.
  const auto cached = run(notes, load_page_index);
  const auto fresh = run(notes, load_page_index_uncached);
  EXPECT_EQ(describe(cached), describe(fresh)) << "after " << step;
  // The text comparison gives a readable difference; this one also catches fields that describe()
  // leaves out. It needs both values, since two equal errors have nothing to dereference.
  if (cached && fresh) {
    EXPECT_EQ(*cached, *fresh) << "after " << step;
  }
}

// Gives nullopt for a missing row, a failed statement and a revision that is not an integer alike;
// callers pick their own default with value_or.
std::optional<std::uint64_t> stored_revision(NotesRoot& notes, const std::string& id) {
  auto select = notes.db().prepare("SELECT revision FROM pages WHERE page_id = ?1");
  if (!select || !select->bind(1, id)) return std::nullopt;
  auto row = select->step();
  if (!row || !*row || select->column_type(0) != sql::ColumnType::integer) return std::nullopt;
  return static_cast<std::uint64_t>(select->column_int64(0));
}

TEST(PageIndexCache, ReadsBackOnlyTheRowsWrittenSinceTheLastRead) {
  NotesRoot notes;
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(notes.save(text_page(id, 1, id, "text of " + std::string(id))));
  // Taken after the three saves but before any read of the index, so the reloads those saves cause
  // fall inside the measured span.
  const auto start = counts(notes);

  expect_exact(notes, "saves");
  auto first = run(notes, load_page_index);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(notes.save(text_page("b", 2, "B", "new text")));
  auto second = run(notes, load_page_index);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->pages.at(1), (PageSummary{"b", "B", "new text"}));

  const auto after = counts(notes);
  // The read at open filled the cache: from then on only written rows are read again.
  EXPECT_EQ(after.full_reads - start.full_reads, 0u);
  // The first cached read reloads a, b and c, the next one finds nothing changed, and the one
  // after the second save of b reloads b alone: 3 + 0 + 1 = 4. The uncached read in expect_exact
  // adds nothing.
  EXPECT_EQ(after.row_reloads - start.row_reloads, 4u);
}

TEST(PageIndexCache, RolledBackWritesLeaveTheIndexAsStored) {
  NotesRoot notes;
  const std::string asset = notes.add_asset("png");
  ASSERT_TRUE(notes.save(text_page("p", 1, "Stored", "stored text")));
  // Fills the cache with the stored row first, so that a trace of the failed save would show up
  // against it.
  ASSERT_TRUE(run(notes, load_page_index));

  // A save that fails after writing the page row: the guard rolls it back.
  notes.exec("CREATE TEMP TRIGGER refuse_refs BEFORE INSERT ON main.page_asset_refs"
             " BEGIN SELECT RAISE(ABORT, 'refs refused'); END");
  // The image node is what makes this save insert into page_asset_refs and so reach the trigger; a
  // page of plain text would not fire it.
  EXPECT_EQ(notes.save(make_page("p", 2, "Lost", doc({paragraph("lost"), image_node(asset)}))).error(),
            "refs refused");
  notes.exec("DROP TRIGGER temp.refuse_refs");
  auto index = run(notes, load_page_index);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->pages.at(0), (PageSummary{"p", "Stored", "stored text"}));

  // A read inside a transaction sees its writes; after the rollback they are gone again,
  // whether the cache was filled before the transaction or inside it.
  for (const bool filled_before : {true, false}) {
    SCOPED_TRACE(filled_before ? "filled before" : "filled inside");
    // With the cache dropped here, the first read after BEGIN is the one that fills it, from rows
    // that are never committed. The other round starts from an index read outside the transaction.
    if (!filled_before) {
      ASSERT_TRUE(run(notes, [](OpenStore& store) -> tl::expected<void, std::string> {
        invalidate_page_cache(store);
        return {};
      }));
    }
    notes.exec("BEGIN");
    notes.exec("UPDATE pages SET title = 'Uncommitted', position = 7");
    expect_exact(notes, "a write inside the transaction");
    EXPECT_EQ(run(notes, load_page_index)->pages.at(0).title, "Uncommitted");
    notes.exec("ROLLBACK");
    expect_exact(notes, "the rollback");
    EXPECT_EQ(run(notes, load_page_index)->pages.at(0).title, "Stored");
  }
}

TEST(PageIndexCache, RowsTheQueryRefusesOrOrdersItsOwnWayAnswerThroughTheQuery) {
  NotesRoot notes;
  ASSERT_TRUE(notes.save(text_page("a", 1, "A", "a")));
  ASSERT_TRUE(notes.save(text_page("b", 1, "B", "b")));
  ASSERT_TRUE(run(notes, load_page_index));

  notes.exec("UPDATE pages SET title = x'01' WHERE page_id = 'b'");
  // SQLite stores a blob in a text column unconverted, so the row exists but its title cannot be
  // read as text. The cached read must fail with the query's own message, not leave the row out or
  // keep the old title.
  EXPECT_EQ(run(notes, load_page_index).error(), "Invalid column type Blob at index: 1, name: title");
  notes.exec("UPDATE pages SET title = 'B' WHERE page_id = 'b'");
  expect_exact(notes, "the repair");

  // A real position sorts among integers as SQLite compares them; the query decides.
  notes.exec("UPDATE pages SET position = -0.5 WHERE page_id = 'b'");
  const auto before = counts(notes);
  expect_exact(notes, "a real position");
  // By save order and by id a would come first; only the position -0.5 can bring b to the front.
  // An integer column keeps -0.5 as a real, since it has no exact integer form.
  EXPECT_EQ(run(notes, load_page_index)->pages.at(0).page_id, "b");
  // The count must rise, which shows that the answer came from the full query and not from an
  // order worked out in memory.
  EXPECT_GT(counts(notes).full_reads, before.full_reads);
}

// Random steps over a few page ids; after each one the cached index must equal the query's.
void run_random_steps(std::uint32_t seed, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  NotesRoot notes;
  // The generator's output is fixed by its seed, and pick() reduces it by plain modulo, so a
  // failing seed draws the same numbers again. The slight bias of the modulo does not matter here;
  // n must be above zero.
  std::mt19937 random(seed);
  const std::string asset = notes.add_asset("image bytes");
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
  // Only eight ids, p0 to p7, so that 150 steps keep hitting rows that earlier steps saved, moved,
  // deleted or damaged.
  const auto some_id = [&] { return "p" + std::to_string(pick(8)); };
  // One text in three has 120 words, on average about 470 characters and so well past the
  // summary's 160; the others have 0 to 5 words, including the empty text. Words of one-byte and
  // three-byte characters make a cut by bytes differ from a cut by characters. Callers that paste
  // the text into SQL pass false, because a NUL would end the statement early.
  const auto some_text = [&](bool with_nul = true) {
    static const char* words[] = {"river", "文本", "笔记", "garden", "数据库", "x"};
    std::string text;
    const int count = pick(3) == 0 ? 120 : pick(6);
    for (int i = 0; i < count; ++i) text += std::string(words[pick(6)]) + (pick(4) == 0 ? "" : " ");
    // The query's substr stops at a NUL; the cache must too.
    if (with_nul && pick(20) == 0) text += std::string("nul\0after", 9);
    return text;
  };
  const auto quoted = [](const std::string& id) { return "'" + id + "'"; };
  // Counts the index reads made by expect_exact, two for each call: one cached and one uncached.
  // Each extra call inside a step must add its 2 as well, or the ratio checked at the end is
  // wrong.
  int reads = 0;

  for (int step = 0; step < steps; ++step) {
    const std::string id = some_id();
    const auto revision = stored_revision(notes, id);
    const int kind = pick(20);
    std::string what;
    switch (kind) {
      case 0: case 1: case 2: case 3: case 4: case 5: {
        // The revision is one or two above the stored one, or 1 or 2 for a missing row. The result
        // is dropped on purpose: accepted or refused, the index must match the table afterwards.
        what = "save " + id;
        (void)notes.save(text_page(id, revision.value_or(0) + 1 + pick(2), "T" + some_text(), some_text()));
        break;
      }
      case 6: {
        // Reuses the stored revision with other content. For a missing row the default 1 turns
        // this into an ordinary first save.
        what = "conflicting save " + id;
        (void)notes.save(text_page(id, revision.value_or(1), "other", some_text()));
        break;
      }
      case 7: {
        what = "save failing after its row " + id;
        notes.exec("CREATE TEMP TRIGGER refuse_refs BEFORE INSERT ON main.page_asset_refs"
                   " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        (void)notes.save(make_page(id, revision.value_or(0) + 1, "lost", doc({paragraph("lost"), image_node(asset)})));
        // Must go before the next step, or later saves of pages with images would be refused too.
        notes.exec("DROP TRIGGER temp.refuse_refs");
        break;
      }
      case 8: {
        // Drawn independently of id, so the target may be the same page or one that is not stored.
        // Either outcome of the save is accepted.
        const std::string target = some_id();
        what = "link save " + id + " -> " + target;
        const std::uint64_t base = revision.value_or(1);
        (void)notes.save(text_page(id, base + 1, "linked", some_text()), NoteLinkTarget{target, base});
        break;
      }
      case 9: {
        // Each fragment sets both columns together: a deleted row names the state it came from,
        // the others hold NULL. The changes move pages into and out of the daily list.
        static const char* states[] = {"'daily', deleted_from = NULL", "'archived', deleted_from = NULL",
                                       "'deleted', deleted_from = 'daily'"};
        what = "state of " + id;
        notes.exec("UPDATE pages SET state = " + std::string(states[pick(3)]) + " WHERE page_id = " + quoted(id));
        break;
      }
      case 10: {
        what = "position of " + id;
        // Five positions for up to eight pages produce ties, which the order has to settle by page
        // id.
        notes.exec("UPDATE pages SET position = " + std::to_string(pick(5)) + " WHERE page_id = " + quoted(id));
        break;
      }
      case 11: {
        what = "delete " + id;
        notes.exec("DELETE FROM page_asset_refs WHERE page_id = " + quoted(id));
        notes.exec("DELETE FROM pages WHERE page_id = " + quoted(id));
        break;
      }
      case 12: {
        what = "replace " + id;
        notes.exec("DELETE FROM page_asset_refs WHERE page_id = " + quoted(id));
        // REPLACE deletes the old row and inserts a new one, and SQLite does not report that
        // delete to an update hook. The state is not named, so the new row takes the column's
        // default. Later saves continue from revision 50.
        notes.exec("INSERT OR REPLACE INTO pages (page_id, schema_version, revision, title, document_json, position,"
                   " search_text) VALUES (" + quoted(id) + ", 1, 50, 'replaced', '{}', " + std::to_string(pick(5)) +
                   ", 'replaced text')");
        break;
      }
      case 13: {
        what = "transaction on " + id + " with a read inside";
        notes.exec("BEGIN");
        notes.exec("UPDATE pages SET title = 'in transaction', position = position + 1 WHERE page_id = " +
                   quoted(id));
        expect_exact(notes, what);
        reads += 2;
        // Either ending is followed by the shared check after the switch, so the index is compared
        // both inside the transaction and after its outcome.
        notes.exec(pick(2) == 0 ? "ROLLBACK" : "COMMIT");
        break;
      }
      case 14: {
        what = "other connection writes " + id;
        // Hooks and temporary triggers belong to one connection, so the store's own connection
        // gets no call for this write.
        auto other = sql::Connection::open((notes.root() / "quillet.db").string());
        ASSERT_TRUE(other) << other.error();
        test_support::exec(*other, "UPDATE pages SET title = 'elsewhere' WHERE page_id = " + quoted(id));
        break;
      }
      case 15: {
        what = "vacuum";
        // VACUUM rebuilds the file and may renumber the rowids of tables without an integer
        // primary key. It cannot run inside a transaction, which holds here because the
        // transaction step closes its own.
        notes.exec("VACUUM");
        break;
      }
      case 16: {
        if (pick(4) == 0) {
          // Not a writer of this program: the cache must notice the schema, not the rows.
          what = "schema change";
          // The query names a column that is gone until the rename is undone, so a cached list
          // returned here would differ from the query's error.
          notes.exec("ALTER TABLE pages RENAME COLUMN title TO heading");
          expect_exact(notes, what);
          reads += 2;
          notes.exec("ALTER TABLE pages RENAME COLUMN heading TO title");
          break;
        }
        what = "invalidate";
        ASSERT_TRUE(run(notes, [](OpenStore& store) -> tl::expected<void, std::string> {
          invalidate_page_cache(store);
          return {};
        }));
        break;
      }
      case 17: case 18: {
        what = "unreadable row " + id;
        notes.exec(kind == 17 ? "UPDATE pages SET title = x'01' WHERE page_id = " + quoted(id)
                              : "UPDATE pages SET position = 1.5 WHERE page_id = " + quoted(id));
        expect_exact(notes, what);
        reads += 2;
        what = "repair of " + id;
        // The repair goes by stored type, not by id, so it puts right whichever row the step
        // damaged and leaves sound rows alone.
        notes.exec("UPDATE pages SET title = 'repaired' WHERE typeof(title) <> 'text'");
        notes.exec("UPDATE pages SET position = 2 WHERE typeof(position) <> 'integer'");
        break;
      }
      default: {
        what = "search text of " + id;
        notes.exec("UPDATE pages SET search_text = '" + some_text(false) + "' WHERE page_id = " + quoted(id));
        break;
      }
    }
    expect_exact(notes, what);
    reads += 2;
    // Stops at the first mismatch, since later steps would mostly repeat it and hide the step that
    // caused it.
    if (::testing::Test::HasFailure()) return;
  }
  // The comparison is only worth something if the cache answered most reads itself.
  const auto made = counts(notes);
  // Half of the reads were cached ones, and full reads must stay below half of those. With 300
  // reads there are 150 cached ones, so 74 full reads pass (148 < 150) and 75 do not.
  EXPECT_LT(made.full_reads * 2, static_cast<std::uint64_t>(reads) / 2);
  EXPECT_GT(made.row_reloads, 0u);
}

TEST(PageIndexCache, RandomWritesKeepTheCachedIndexExact) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) run_random_steps(seed, 150);
}

}  // namespace
}  // namespace quillet::storage
