// The search index against the plain statement: after every kind of change the database can
// see (saves, collection moves, deletions, file references, rolled-back transactions, commits
// by another connection, rows only the statement can judge) both answer alike, and a few
// hundred random queries over a mixed store give identical results.
#include "storage/search_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "storage/agent_query.hpp"
#include "storage/files.hpp"
#include "storage/note_links.hpp"
#include "storage/search.hpp"
#include "storage/search_test_support.hpp"
#include "base/try.hpp"

namespace quillet::storage {
namespace {

using test_support::attach_file;
using test_support::NotesRoot;
using test_support::PageRow;
using test_support::put_page;

// A failure becomes text as well, so one string comparison covers both outcomes: two equal errors
// pass, while an error set against results fails and shows its message.
std::string answer_of(const tl::expected<SearchResults, std::string>& result) {
  return result ? write_search_results(*result) : "error: " + result.error();
}

// Both answers for one query; they must be equal.
void expect_same(NotesRoot& notes, std::string_view query, bool archived = false, std::uint32_t offset = 0) {
  const std::string indexed = answer_of(
      notes.storage().run([&](OpenStore& store) { return search_notes(store, query, archived, offset); }));
  const std::string plain = answer_of(
      notes.storage().run([&](OpenStore& store) { return search_notes_reference(store, query, archived, offset); }));
  // EXPECT instead of ASSERT lets the sweeps and random loops go on after a mismatch, and the
  // message carries the arguments needed to repeat the one query.
  EXPECT_EQ(indexed, plain) << "query \"" << query << "\" archived " << archived << " offset " << offset;
}

// Fourteen comparisons: seven queries, each without and with archived pages. In the first test
// "Harbor dusk" needs both words in one page, "x y" needs one keyword from the title and one from
// the text, "report" depends on file names until a change writes the word into a page, and 量子 has
// to be found inside text without spaces.
void expect_same_for_all(NotesRoot& notes) {
  for (const char* query : {"", "harbor", "Harbor dusk", "report", "量子", "x y", "new"}) {
    expect_same(notes, query, false);
    expect_same(notes, query, true);
  }
}

// Reads the build counter of the index that belongs to the store's connection. A missing index
// fails the check and yields 0, which the tests' expected count of 1 does not accept either.
std::uint64_t full_builds(NotesRoot& notes) {
  auto builds = notes.storage().run([](OpenStore& store) -> tl::expected<std::uint64_t, std::string> {
    detail::SearchIndex* index = detail::search_index_for(store.connection);
    if (index == nullptr) return base::fail("no index");
    return index->full_builds();
  });
  // The streamed error() is evaluated only when the check fails, so it is not read while the
  // result holds a value.
  EXPECT_TRUE(builds) << builds.error();
  return builds.value_or(0);
}

// Equal answers alone would not prove that changes are followed, since an index rebuilt before
// each search would also be right. The build count has to stay at 1 for the comparisons to say
// something about the incremental path.
TEST(SearchIndex, FollowsEveryChangeWithoutRebuilding) {
  NotesRoot notes;
  put_page(notes, {"a", "Harbor", "the harbor at dusk", 10});
  put_page(notes, {"b", "", "量子计算 and the harbor", 20});
  put_page(notes, {"c", "x", "y", 30, "archived"});
  // This sweep comes before the first change, so that the changes below meet an index that is
  // already built. The count of 1 read next is the baseline for the later checks.
  expect_same_for_all(notes);
  EXPECT_EQ(full_builds(notes), 1u);

  // Saves through the page writer: new page, changed text, changed title.
  notes.clock().advance(std::chrono::milliseconds(5));
  ASSERT_TRUE(notes.save(test_support::text_page("new", 1, "New page", "harbor news")));
  expect_same_for_all(notes);
  // After this save the page holds neither "new" nor "harbor", so words kept from its first
  // revision would show up as an extra hit.
  ASSERT_TRUE(notes.save(test_support::text_page("new", 2, "Renamed", "nothing here")));
  expect_same_for_all(notes);

  // Collection moves, times and deletion as other parts of the storage make them.
  notes.exec("UPDATE pages SET state = 'archived', archived_at = 1 WHERE page_id = 'a'");
  expect_same_for_all(notes);
  // Page b is the only one that contains 量子, so that query loses its single hit here and must
  // regain it when the page is restored.
  notes.exec("UPDATE pages SET state = 'deleted', deleted_at = 1, deleted_from = 'daily' WHERE page_id = 'b'");
  expect_same_for_all(notes);
  notes.exec("UPDATE pages SET state = 'daily', deleted_at = NULL, deleted_from = NULL WHERE page_id = 'b'");
  // No search runs between the restore above and this statement, so two changes have to be taken
  // in together. This one alters only a time, which affects the order and not the set of matches.
  notes.exec("UPDATE pages SET modified_at = 99 WHERE page_id = 'c'");
  expect_same_for_all(notes);
  // A changed id is a removal and an addition in one statement: the old id has to vanish from the
  // results and the new one has to appear with the same text.
  notes.exec("UPDATE pages SET page_id = 'c2' WHERE page_id = 'c'");
  expect_same_for_all(notes);
  notes.exec("DELETE FROM pages WHERE page_id = 'new'");
  expect_same_for_all(notes);

  // File references: attached, renamed, detached.
  const std::string ref = attach_file(notes, "a", "Report.txt");
  expect_same_for_all(notes);
  // Only the file's row changes here, not the page or its link, so the change has to be carried
  // from the file to the page that refers to it. Afterwards "report" has no hit left.
  notes.exec("UPDATE file_refs SET name = 'Summary.txt'");
  expect_same_for_all(notes);
  notes.exec("UPDATE file_refs SET name = 'report-2.txt'");
  // The name matches "report" again, but the link to page a goes and page b receives a file of
  // that name. With one comparison after all three steps, the hit must have moved from a to b.
  notes.exec("DELETE FROM page_file_refs WHERE page_id = 'a'");
  attach_file(notes, "b", "report-2.txt");
  expect_same_for_all(notes);

  // A rolled-back change leaves the index as the database is.
  notes.exec("BEGIN; UPDATE pages SET title = 'harbor report' WHERE page_id = 'c2'; ROLLBACK;");
  expect_same_for_all(notes);
  // A search inside a transaction that is then rolled back.
  notes.exec("BEGIN; UPDATE pages SET search_text = 'report' WHERE page_id = 'a';");
  expect_same(notes, "report", true);
  // Whatever the search took in from the open transaction has to be dropped again: page a must
  // stop matching "report" and match "Harbor dusk" once more.
  notes.exec("ROLLBACK;");
  expect_same_for_all(notes);

  // Whole-table statements.
  notes.exec("UPDATE pages SET modified_at = 7");
  expect_same_for_all(notes);
  EXPECT_EQ(full_builds(notes), 1u);
  // SQLite may clear a table without visiting its rows when a DELETE has no WHERE, so this form
  // needs a check apart from the single-row deletion above. An emptied store must not cause a new
  // build either.
  notes.exec("DELETE FROM page_file_refs; DELETE FROM file_refs; DELETE FROM pages;");
  expect_same_for_all(notes);
  EXPECT_EQ(full_builds(notes), 1u);
  (void)ref;
}

// Here a rebuild is the expected result, unlike in the test above: the index has to notice a
// commit that did not go through its own connection.
TEST(SearchIndex, ACommitByAnotherConnectionRebuildsIt) {
  NotesRoot notes;
  put_page(notes, {"a", "", "harbor", 10});
  expect_same_for_all(notes);
  const std::uint64_t before = full_builds(notes);
  {
    // The second connection opens the same database file and lives only in this block, so it is
    // gone before the comparisons start. The busy timeout lets it wait up to a second for a lock
    // instead of failing at once.
    auto other = sql::Connection::open((notes.root() / "quillet.db").string());
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->set_busy_timeout(1000));
    auto done = other->execute(
        "INSERT INTO pages (page_id, schema_version, revision, title, document_json, position, search_text)"
        " VALUES ('outside', 1, 1, 'Harbor', '{}', 5, 'written elsewhere')");
    ASSERT_TRUE(done) << done.error();
  }
  expect_same_for_all(notes);
  // Exactly one more build for the fourteen index searches since the commit: the first one must
  // bring the index up to date and the others must reuse it.
  EXPECT_EQ(full_builds(notes), before + 1);
  auto results = notes.storage().run([](OpenStore& store) { return search_notes(store, "elsewhere", false, 0); });
  ASSERT_TRUE(results);
  // Two equal answers could both lack the new row, so the expected id is also stated outright.
  EXPECT_EQ(test_support::ids_of(*results), std::vector<std::string>{"outside"});
}

// Values the index cannot judge like SQLite must not make the answers differ, and a row must be
// found normally again once its value is ordinary.
TEST(SearchIndex, RowsOnlyTheStatementCanJudgeAreLeftToIt) {
  NotesRoot notes;
  put_page(notes, {"a", "harbor", "text", 10});
  put_page(notes, {"b", "", "harbor", 20});
  expect_same_for_all(notes);
  // Text that is not UTF-8, and a title that is a number.
  notes.exec("UPDATE pages SET search_text = CAST(x'68617262ff' AS TEXT) WHERE page_id = 'b'");
  expect_same_for_all(notes);
  notes.exec("UPDATE pages SET search_text = 'harbor', title = 42 WHERE page_id = 'b'");
  expect_same_for_all(notes);
  // The page's own fields are made ordinary first, so that in the next comparison the file name is
  // the only odd value.
  notes.exec("UPDATE pages SET title = '' WHERE page_id = 'b'");
  const std::string ref = attach_file(notes, "b", "name");
  notes.exec("UPDATE file_refs SET name = CAST(x'ff' AS TEXT)");
  expect_same_for_all(notes);
  notes.exec("UPDATE file_refs SET name = 'fine'");
  expect_same_for_all(notes);
  auto results = notes.storage().run([](OpenStore& store) { return search_notes(store, "fine", false, 0); });
  ASSERT_TRUE(results) << results.error();
  // "fine" occurs only in the file name, so this hit shows that the page is found through a name
  // that was unreadable one step earlier.
  EXPECT_EQ(test_support::ids_of(*results), std::vector<std::string>{"b"});
  (void)ref;
}

// ---- random queries over a mixed store ----

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = {
      "harbor", "Harbor", "HARBOR", "quantum", "lattice", "Lattice", "river", "market", "signal", "coffee",
      "数据库", "量子计算", "笔记", "搜索", "中文", "服务器", "北京", "the", "of", "a", "an", "is",
      "\u039f\u0394\u039f\u03a3", "\u03c3\u03bf\u03c6\u03b9\u03b1", "\u0130stanbul", "stra\u00dfe", "STRASSE",
      "100%", "a_b", "%", "_", "caf\u00e9", "CAF\u00c9", "report", "Report.PDF", "notes.txt", "zq001"};
  return words;
}

std::string random_words(std::mt19937& random, int words) {
  std::string text;
  const auto& pool = vocabulary();
  for (int i = 0; i < words; ++i) {
    // About one join in three has no space, so that words also occur inside longer runs, as in
    // "harborof". The separator is drawn only once there is text before it.
    if (!text.empty()) text += random() % 3 == 0 ? "" : " ";
    text += pool[random() % pool.size()];
  }
  return text;
}

// A piece of a word as a user might type it: whole, a prefix, a suffix, or changed in case.
std::string random_keyword(std::mt19937& random) {
  // The cuts count bytes, not characters: half of the nine bytes of 数据库 is four, which splits the
  // second character. Such a query is not valid UTF-8, and both sides have to answer it alike too.
  const std::string& word = vocabulary()[random() % vocabulary().size()];
  switch (random() % 5) {
    // The minimum of 1 keeps a one-byte word such as "%" from becoming an empty keyword.
    case 0: return word.substr(0, std::max<std::size_t>(1, word.size() / 2));
    case 1: return word.substr(word.size() / 2);
    case 2: {
      std::string upper = word;
      // Only ASCII letters are changed; the bytes of longer characters pass through untouched, so
      // this case does not damage them.
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      return upper;
    }
    default: return word;
  }
}

TEST(SearchIndex, RandomQueriesGiveTheStatementsResults) {
  NotesRoot notes;
  // The fixed seed repeats the same store and queries on each run of the same build, so a failure
  // can be reproduced. Adding or moving a draw changes everything that follows it.
  std::mt19937 random(20261221);
  const char* states[] = {"daily", "daily", "daily", "archived", "deleted"};
  for (int i = 0; i < 300; ++i) {
    const std::string id = "page-" + std::to_string(i);
    // Few distinct times, so ties are common.
    put_page(notes, {id, random() % 4 == 0 ? random_words(random, 2) : "", random_words(random, 5 + random() % 60),
                     static_cast<std::int64_t>(random() % 40), states[random() % 5],
                     static_cast<std::int64_t>(1 + random() % 9)});
    if (random() % 6 == 0) attach_file(notes, id, random_words(random, 1) + "-" + std::to_string(random() % 5));
  }
  auto random_query = [&](std::mt19937& r) {
    std::string query;
    const int keywords = static_cast<int>(r() % 5);
    // Zero to four keywords, where zero gives the blank query. They are joined by a plain or an
    // ideographic space, both of which split keywords.
    for (int k = 0; k < keywords; ++k) query += (k ? (r() % 2 ? " " : "\u3000") : "") + random_keyword(r);
    return query;
  };
  // Half of the draws ask for the first page. The others start inside it, at the page size of 50,
  // just past it, and deep in the list, where there may be no results left.
  const std::uint32_t offsets[] = {0, 0, 0, 0, 3, 50, 51, 120};
  for (int q = 0; q < 400; ++q) {
    const std::string query = random_query(random);
    expect_same(notes, query, random() % 2 == 0, offsets[random() % 8]);
    if (q % 50 == 49) {
      // Keep changing the store between queries.
      const std::string id = "page-" + std::to_string(random() % 300);
      // The ELSE branch also takes deleted pages, so this step can bring a page back into the
      // results as well as move it between the two listed collections.
      notes.exec("UPDATE pages SET state = CASE state WHEN 'daily' THEN 'archived' ELSE 'daily' END, modified_at = " +
                 std::to_string(random() % 40) + " WHERE page_id = '" + id + "'");
      ASSERT_TRUE(notes.save(test_support::text_page("saved-" + std::to_string(q), 1, random_words(random, 2),
                                                random_words(random, 20))));
    }
  }
  // Eight rounds of changes during the run must have been followed without a second build.
  EXPECT_EQ(full_builds(notes), 1u);
}

std::string candidates_of(const tl::expected<PageCandidateList, std::string>& result) {
  return result ? write_page_candidate_list(*result) : "error: " + result.error();
}

// The note-link candidates over the index and as the statement, which must be equal.
void expect_same_links(NotesRoot& notes, std::string_view source, std::string_view query, bool archived,
                       std::uint32_t offset, const std::vector<Overlay>& live) {
  // Both calls get the same source, query and overlays, so a difference can come only from the way
  // the candidates are found.
  const std::string indexed = candidates_of(notes.storage().run(
      [&](OpenStore& store) { return note_link_query(store, source, query, archived, offset, live); }));
  const std::string plain = candidates_of(notes.storage().run(
      [&](OpenStore& store) { return note_link_query_reference(store, source, query, archived, offset, live); }));
  EXPECT_EQ(indexed, plain) << "source " << source << " query \"" << query << "\" archived " << archived
                            << " offset " << offset << " overlays " << live.size();
}

TEST(SearchIndex, NoteLinkCandidatesFollowPositionsAndOverlays) {
  NotesRoot notes;
  // The last number is the position. The positions 5, 2, 0 and 1 do not follow the times 10 to 40,
  // so sorting by time would be noticed.
  put_page(notes, {"a", "Harbor", "the harbor at dusk", 10, "daily", 1, 5});
  put_page(notes, {"b", "", "harbor and river", 20, "daily", 1, 2});
  put_page(notes, {"c", "river", "harbor", 30, "archived", 1, 0});
  put_page(notes, {"d", "gone", "harbor", 40, "deleted", 1, 1});
  // The retired id has no page row, so the overlay for "r" below can be kept out only by looking
  // at this table.
  notes.exec("INSERT INTO retired_pages (page_id) VALUES ('r')");
  // One overlay for each situation: a stored daily page with other text, an id with no row, an
  // archived page, a deleted page and a retired id. The word "draft" exists only in the overlay
  // for b, so a hit for it cannot come from stored text.
  const std::vector<Overlay> live = {{"b", "Harbor renamed", "draft", 4, {}},
                                     {"n", "New harbor", "unsaved river", 1, {}},
                                     {"c", "ignored", "ignored", 2, {}},
                                     {"d", "harbor", "deleted stays out", 3, {}},
                                     {"r", "harbor", "retired stays out", 3, {}}};
  const auto check = [&] {
    // Thirty-six comparisons per call: six queries, two archive settings and three argument sets.
    // Source "a" is a stored page while "x" is neither stored nor open, and the last set drops the
    // overlays and skips one candidate.
    for (const char* query : {"", "harbor", "river harbor", "draft", "dusk", "zzz"}) {
      for (const bool archived : {false, true}) {
        expect_same_links(notes, "a", query, archived, 0, live);
        expect_same_links(notes, "x", query, archived, 0, live);
        expect_same_links(notes, "x", query, archived, 1, {});
      }
    }
  };
  check();
  // A move within the collection reorders the candidates without a rebuild.
  notes.exec("UPDATE pages SET position = 9 WHERE page_id = 'b'");
  check();
  notes.exec("UPDATE pages SET position = 5 WHERE page_id = 'b'");  // a tie, broken by id
  check();
  // The count is read before the next change, so nothing is demanded about builds once a position
  // is no longer a number.
  EXPECT_EQ(full_builds(notes), 1u);
  // A position only the statement can order.
  notes.exec("UPDATE pages SET position = 'high' WHERE page_id = 'a'");
  check();
}

TEST(SearchIndex, RandomNoteLinkQueriesGiveTheStatementsResults) {
  NotesRoot notes;
  std::mt19937 random(20261227);
  const char* states[] = {"daily", "daily", "daily", "archived", "deleted"};
  for (int i = 0; i < 200; ++i) {
    // Few distinct positions, so ties are common.
    put_page(notes, {"page-" + std::to_string(i), random() % 4 == 0 ? random_words(random, 2) : "",
                     random_words(random, 5 + random() % 40), static_cast<std::int64_t>(random() % 40),
                     states[random() % 5], static_cast<std::int64_t>(1 + random() % 9),
                     static_cast<std::int64_t>(random() % 30)});
  }
  // One retired id has no stored page and the other does, so both kinds occur among the random
  // overlays.
  notes.exec("INSERT INTO retired_pages (page_id) VALUES ('open-0'), ('page-7')");
  // About a third of the ids are "open-0" to "open-3", which have no row; the rest name stored
  // pages in any of the three states.
  const auto random_id = [&] {
    return random() % 3 == 0 ? "open-" + std::to_string(random() % 4) : "page-" + std::to_string(random() % 200);
  };
  const std::uint32_t offsets[] = {0, 0, 0, 2, 50, 51};
  for (int q = 0; q < 300; ++q) {
    std::vector<Overlay> live;
    for (int k = static_cast<int>(random() % 4); k > 0; --k) {
      // Nothing keeps two overlays of one query from drawing the same id, so duplicates have to be
      // treated alike by both sides. The braces evaluate the draws from left to right.
      live.push_back(Overlay{random_id(), random_words(random, 1), random_words(random, 6), random() % 50, {}});
    }
    std::string query;
    for (int k = static_cast<int>(random() % 4); k > 0; --k) query += (query.empty() ? "" : " ") + random_keyword(random);
    expect_same_links(notes, random_id(), query, random() % 2 == 0, offsets[random() % 6], live);
    if (q % 40 == 39) {
      const std::string id = "page-" + std::to_string(random() % 200);
      // Daily and archived pages swap collections, while ELSE leaves deleted ones deleted; the
      // position changes in each case.
      notes.exec("UPDATE pages SET position = " + std::to_string(random() % 30) + ", state = CASE state WHEN 'daily'"
                 " THEN 'archived' WHEN 'archived' THEN 'daily' ELSE state END WHERE page_id = '" + id + "'");
    }
  }
  EXPECT_EQ(full_builds(notes), 1u);
}

// The agent's candidates over the index and as the plain statement, which must be equal.
void expect_same_agent(NotesRoot& notes, std::string_view query, std::string_view scope, std::uint32_t offset,
                       std::uint32_t limit, const std::vector<Overlay>& live) {
  const std::string indexed = candidates_of(notes.storage().run(
      [&](OpenStore& store) { return query_agent_pages(store, query, scope, offset, limit, live); }));
  const std::string plain = candidates_of(notes.storage().run([&](OpenStore& store) {
    return query_page_candidates(store, query, scope, offset, limit, live, std::nullopt);
  }));
  EXPECT_EQ(indexed, plain) << "query \"" << query << "\" scope " << scope << " offset " << offset << " limit "
                            << limit << " overlays " << live.size();
}

TEST(SearchIndex, RandomAgentQueriesGiveTheStatementsResults) {
  NotesRoot notes;
  std::mt19937 random(20261228);
  const char* states[] = {"daily", "daily", "daily", "archived", "deleted"};
  // Collects the references of attached files, so that the overlays below can name real ones.
  std::vector<std::string> refs;
  for (int i = 0; i < 200; ++i) {
    const std::string id = "page-" + std::to_string(i);
    put_page(notes, {id, random() % 4 == 0 ? random_words(random, 2) : "", random_words(random, 5 + random() % 40),
                     static_cast<std::int64_t>(random() % 40), states[random() % 5],
                     static_cast<std::int64_t>(1 + random() % 9), static_cast<std::int64_t>(random() % 30)});
    if (random() % 5 == 0) refs.push_back(attach_file(notes, id, random_words(random, 1) + "-" + std::to_string(i)));
  }
  notes.exec("INSERT INTO retired_pages (page_id) VALUES ('open-0'), ('page-7')");
  const auto random_id = [&] {
    return random() % 3 == 0 ? "open-" + std::to_string(random() % 4) : "page-" + std::to_string(random() % 200);
  };
  // Unlike the searches above, this query can ask for deleted pages, so the index has to answer
  // for that collection too.
  const char* scopes[] = {"all", "daily", "archived", "deleted"};
  const std::uint32_t offsets[] = {0, 0, 0, 2, 50, 51};
  const std::uint32_t limits[] = {1, 5, 50, 100};
  for (int q = 0; q < 400; ++q) {
    std::vector<Overlay> live;
    for (int k = static_cast<int>(random() % 4); k > 0; --k) {
      std::vector<std::string> files;
      // The reference may belong to another page or have been detached since. Together with
      // "unknown-ref" an overlay lists none, one or two files, some with no name to be found.
      if (!refs.empty() && random() % 2 == 0) files.push_back(refs[random() % refs.size()]);
      if (random() % 4 == 0) files.push_back("unknown-ref");
      live.push_back(Overlay{random_id(), random_words(random, 1), random_words(random, 6), random() % 50, files});
    }
    std::string query;
    for (int k = static_cast<int>(random() % 4); k > 0; --k) query += (query.empty() ? "" : " ") + random_keyword(random);
    expect_same_agent(notes, query, scopes[random() % 4], offsets[random() % 6], limits[random() % 4], live);
    if (q % 40 == 39) {
      // Pages move between all three collections, and file references come and go.
      const std::string id = "page-" + std::to_string(random() % 200);
      // The states run in a circle, daily to archived to deleted to daily, so repeated rounds keep
      // all three collections in use.
      notes.exec("UPDATE pages SET position = " + std::to_string(random() % 30) + ", state = CASE state WHEN 'daily'"
                 " THEN 'archived' WHEN 'archived' THEN 'deleted' ELSE 'daily' END WHERE page_id = '" + id + "'");
      // Only the link is deleted and the reference stays in refs, so later overlays can still name
      // a file that its page no longer has.
      if (random() % 2 == 0) notes.exec("DELETE FROM page_file_refs WHERE page_id = '" + id + "'");
      else refs.push_back(attach_file(notes, id, random_words(random, 1) + "-q" + std::to_string(q)));
    }
  }
  EXPECT_EQ(full_builds(notes), 1u);
}

TEST(SearchIndex, LaterPagesCarryOnFromTheLastQueryAndFollowChanges) {
  NotesRoot notes;
  for (int i = 0; i < 260; ++i) {
    // Multiples of 3 have "harbor" in the text and multiples of 7 in the title: 87 + 38 - 13 = 112
    // pages, or three result pages of 50. "the" is in the text of all 260, of which 208 are daily,
    // so its list ends after offset 200.
    put_page(notes, {"page-" + std::to_string(i), i % 7 == 0 ? "Harbor " + std::to_string(i) : "",
                     i % 3 == 0 ? "the harbor at dusk" : "the river", i % 40, i % 5 == 4 ? "archived" : "daily", 1,
                     i % 30});
  }
  const std::vector<Overlay> live = {{"page-3", "Open", "unsaved harbor", 9, {}}};
  const auto walk = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t offset = from; offset <= to; offset += 50) {
      // Two different queries alternate within one kind of search as well, so a place kept for one
      // must not be used to continue the other.
      expect_same(notes, "harbor", true, offset);
      expect_same(notes, "the", false, offset);
      // The two kinds of query keep their places side by side.
      expect_same_agent(notes, "harbor", "all", offset, 50, live);
      expect_same_links(notes, "page-0", "the", true, offset, live);
    }
  };
  walk(0, 150);
  // A change between two pages of the same query, then pages before and after it again.
  ASSERT_TRUE(notes.save(test_support::text_page("page-5", 2, "harbor first", "harbor")));
  notes.exec("UPDATE pages SET state = 'deleted', deleted_at = 1, deleted_from = 'daily' WHERE page_id = 'page-9'");
  // Starts in the middle, so the first request after the changes has no fresh earlier page to
  // build on, and runs past the end of both search lists.
  walk(100, 250);
  notes.exec("INSERT INTO retired_pages (page_id) VALUES ('open-1')");
  const std::vector<Overlay> unsaved = {{"open-1", "New", "harbor the", 1, {}}};
  expect_same_agent(notes, "harbor", "daily", 0, 100, unsaved);
  // The query, the overlays and the pages are the same as in the call before; only the retired ids
  // differ. A remembered answer must therefore also depend on that table.
  notes.exec("DELETE FROM retired_pages");
  expect_same_agent(notes, "harbor", "daily", 0, 100, unsaved);
  walk(0, 50);
  EXPECT_EQ(full_builds(notes), 1u);
}

TEST(SearchIndex, ABuildInTheBackgroundIsTakenInWithTheChangesMadeMeanwhile) {
  NotesRoot notes;
  for (int i = 0; i < 120; ++i) put_page(notes, {"page-" + std::to_string(i), "", "harbor " + std::to_string(i), i});
  // The ASSERT leaves only this lambda when the start fails; the test itself goes on and the later
  // checks run.
  const auto start = [&] {
    auto started = notes.storage().run([&](OpenStore& store) -> tl::expected<void, std::string> {
      detail::SearchIndex* index = detail::search_index_for(store.connection);
      if (index == nullptr) return base::fail("no index");
      return index->start_background_build(store.connection);
    });
    ASSERT_TRUE(started) << started.error();
  };
  // No search has run yet in this test, so the index cannot already have been built by one.
  start();
  // Made while the build may be reading: each is in its read or in the change log.
  ASSERT_TRUE(notes.save(test_support::text_page("new", 1, "Harbor", "written meanwhile")));
  notes.exec("UPDATE pages SET search_text = 'changed' WHERE page_id = 'page-4'");
  expect_same_for_all(notes);
  // One build in total: the searches used the background build and did not add one of their own.
  EXPECT_EQ(full_builds(notes), 1u);
  // Once built, another start changes nothing.
  start();
  expect_same_for_all(notes);
  EXPECT_EQ(full_builds(notes), 1u);
}

}  // namespace
}  // namespace quillet::storage
