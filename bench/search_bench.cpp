// Page search benchmarks: `note_search` (search_notes over the search index) on a store of
// 10,000 corpus pages, about one in ten with file references, for queries of one, two and four
// keywords, beside the plain reference statement (instr(unicode_lower(...)) over every row).
// Each query shape runs a fixed mix of rare, planted, common and absent words; the p50 and p90
// of single calls are printed per shape. Also: building the index from scratch, a search right
// after a save (the index takes in the one changed page), and the note-link candidate query
// (the picker's, served from the same index) beside its plain statement.
//
// Pages come from the shared benchmark corpus (make_corpus.py; QUILLET_BENCH_CORPUS may name a
// folder of notes made earlier): the first line is the title, each paragraph a paragraph node.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "records/page.hpp"
#include "storage/files.hpp"
#include "storage/note_links.hpp"
#include "storage/save.hpp"
#include "storage/search.hpp"
#include "storage/search_index.hpp"
#include "storage/storage.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using quillet::Page;
using quillet::storage::OpenStore;
using quillet::storage::Storage;

constexpr std::size_t kPages = 10'000;

// ---- corpus ----

struct Note {
  std::string title;
  std::vector<std::string> paragraphs;
};

Note note_of(const std::string& file) {
  Note note;
  std::istringstream lines(file);
  std::string line;
  std::getline(lines, note.title);
  if (note.title.starts_with("# ")) note.title = note.title.substr(2);
  std::string paragraph;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      if (!paragraph.empty()) note.paragraphs.push_back(std::move(paragraph));
      paragraph.clear();
      continue;
    }
    if (line.starts_with("## ")) line = line.substr(3);
    if (line.starts_with("- ")) line = line.substr(2);
    if (line.starts_with("```")) continue;
    paragraph += (paragraph.empty() ? "" : " ") + line;
  }
  if (!paragraph.empty()) note.paragraphs.push_back(std::move(paragraph));
  return note;
}

std::vector<Note> read_notes(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Note> notes;
  for (const auto& file : files) {
    if (notes.size() == kPages) break;
    if (auto text = platform::read_file(file)) notes.push_back(note_of(*text));
  }
  return notes;
}

// Mixed English and Chinese notes of about 5 KB with the corpus's planted words, for machines
// without Python.
std::vector<Note> synthesized_notes() {
  static const char* english[] = {"river", "mountain", "window", "garden", "coffee", "market", "letter", "engine",
                                  "signal", "library", "search", "query", "the", "of", "and", "memory"};
  static const char* chinese[] = {"我们", "今天", "数据库", "笔记", "搜索", "中文", "文本", "系统", "时间", "问题"};
  std::mt19937 random(20261221);
  std::vector<Note> notes;
  for (std::size_t i = 0; i < kPages; ++i) {
    Note note;
    note.title = std::string(english[random() % 16]) + " " + english[random() % 16];
    std::size_t bytes = 0;
    while (bytes < 5'000) {
      std::string paragraph;
      const bool zh = random() % 10 < 3;
      for (int w = 0; w < 40; ++w) paragraph += zh ? chinese[random() % 10] : std::string(english[random() % 16]) + " ";
      if (random() % 100 == 0) paragraph += zh ? "量子计算" : " harbor";
      bytes += paragraph.size();
      note.paragraphs.push_back(std::move(paragraph));
    }
    char token[16];
    std::snprintf(token, sizeof token, "zq%05zu", i);
    note.paragraphs.push_back(token);
    notes.push_back(std::move(note));
  }
  return notes;
}

const std::vector<Note>& corpus() {
  static const std::vector<Note> notes = [] {
    if (const char* folder = std::getenv("QUILLET_BENCH_CORPUS")) {
      auto notes = read_notes(folder);
      if (notes.size() == kPages) return notes;
    }
    const fs::path folder = fs::temp_directory_path() / "quillet-bench-corpus";
    if (read_notes(folder).size() < kPages) {
      platform::SpawnOptions options;
      options.null_stdio = true;
      auto child = platform::spawn_process("/usr/bin/python3", {QUILLET_CORPUS_SCRIPT, folder.string(),
                                                                std::to_string(kPages)}, options);
      if (child) (void)platform::wait_process(*child);
    }
    auto notes = read_notes(folder);
    if (notes.size() == kPages) return notes;
    std::fprintf(stderr, "corpus script unavailable; synthesizing notes\n");
    return synthesized_notes();
  }();
  return notes;
}

json::Value text_paragraph(const std::string& text) {
  json::Object node{{"type", "paragraph"}};
  if (!text.empty()) node.insert_or_assign("content", json::Array{json::Object{{"type", "text"}, {"text", text}}});
  return node;
}

json::Value file_node(const std::string& ref_id) {
  return json::Object{{"type", "file"}, {"attrs", json::Object{{"refId", ref_id}}}};
}

// ---- the store ----

void check(const tl::expected<void, std::string>& done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", what, done.error().c_str());
    std::abort();
  }
}

// File names attached to every tenth page, some holding a planted word.
const char* const kFileNames[] = {"harbor-survey.pdf", "数据库设计.docx", "Quarterly Report.xlsx", "notes.txt",
                                  "lattice-model.png"};

// A registered file reference for a path that need not exist (the bench does not touch files).
std::string add_file_ref(OpenStore& store, const std::string& path) {
  const std::string ref_id = quillet::storage::file_ref_id(path);
  auto insert = store.connection.prepare(
      "INSERT INTO file_refs (ref_id, path, path_key, name) VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING");
  check(insert ? tl::expected<void, std::string>() : tl::unexpected(insert.error()), "prepare");
  (void)insert->bind(1, ref_id);
  (void)insert->bind(2, path);
  (void)insert->bind(3, quillet::storage::file_ref_key(path));
  (void)insert->bind(4, fs::path(path).filename().string());
  check(insert->run(), "file reference");
  return ref_id;
}

struct SearchStore {
  test_support::TempFolder root{"quillet-search-bench"};
  Storage storage = quillet::storage::open_notes_database(root.path());
};

SearchStore& search_store() {
  static const std::unique_ptr<SearchStore> store = [] {
    auto built = std::make_unique<SearchStore>();
    if (built->storage.unavailable_text()) {
      std::fprintf(stderr, "storage unavailable: %s\n", built->storage.unavailable_text()->c_str());
      std::abort();
    }
    (void)built->storage.run([&](OpenStore& open) -> tl::expected<void, std::string> {
      check(open.connection.execute("PRAGMA synchronous = OFF"), "pragma");
      const auto& notes = corpus();
      std::size_t with_files = 0;
      for (std::size_t i = 0; i < kPages; ++i) {
        json::Array blocks;
        for (const auto& paragraph : notes[i].paragraphs) blocks.push_back(text_paragraph(paragraph));
        if (i % 10 == 3) {
          ++with_files;
          for (std::size_t f = 0; f <= i % 3; ++f) {
            const std::string name = kFileNames[(i / 10 + f) % 5];
            blocks.push_back(file_node(add_file_ref(open, "/home/user/docs/" + std::to_string(i) + "/" + name)));
          }
        }
        const Page page{"note-" + std::to_string(i), 1, 1, notes[i].title,
                        json::Object{{"type", "doc"}, {"content", std::move(blocks)}}};
        auto saved = quillet::storage::save_page(open, "build", page);
        check(saved ? tl::expected<void, std::string>() : tl::unexpected(saved.error()), "save");
      }
      check(open.connection.execute("PRAGMA synchronous = FULL"), "pragma");
      check(open.connection.execute("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
      auto text = open.connection.query_int64("SELECT sum(length(CAST(search_text AS BLOB))) FROM pages");
      std::fprintf(stderr, "search store: %zu pages, %zu with file references, %.1f MiB of search text\n", kPages,
                   with_files, static_cast<double>(text ? text->value_or(0) : 0) / (1024.0 * 1024.0));
      return {};
    });
    return built;
  }();
  return *store;
}

// ---- queries ----

// Each shape mixes a planted rare word, common words, Chinese, an absent word and upper case.
const std::map<int, std::vector<std::string>>& queries() {
  static const std::map<int, std::vector<std::string>> shapes = {
      {1, {"harbor", "量子计算", "zq04242", "river", "数据库", "xylophone", "The", "lattice", "Report"}},
      {2, {"quantum lattice", "harbor 数据库", "zq01234 the", "river xylophone", "Morning coffee", "量子计算 系统",
           "harbor survey", "garden 北京", "the of"}},
      {4, {"quantum lattice the of", "harbor river market signal", "数据库 笔记 搜索 中文", "zq00001 the and of",
           "harbor 量子计算 quantum xylophone", "the and of a", "coffee morning garden river", "report the of and",
           "lattice 数据库 signal 北京"}},
  };
  return shapes;
}

using SearchFunction = tl::expected<quillet::SearchResults, std::string> (*)(OpenStore&, std::string_view, bool,
                                                                             std::uint32_t);

struct Percentiles {
  double p50_ms = 0;
  double p90_ms = 0;
};
std::map<std::string, Percentiles>& figures() {
  static std::map<std::string, Percentiles> all;
  return all;
}

void run_queries(benchmark::State& state, SearchFunction search, const char* name) {
  Storage& storage = search_store().storage;
  const auto& list = queries().at(static_cast<int>(state.range(0)));
  // Warm: the first call builds the index; its cost has its own benchmark.
  (void)storage.run([&](OpenStore& store) { return search(store, "warm", false, 0); });
  std::vector<double> times;
  std::size_t next = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    const std::string& query = list[next++ % list.size()];
    const auto start = std::chrono::steady_clock::now();
    auto results = storage.run([&](OpenStore& store) { return search(store, query, false, 0); });
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!results) {
      state.SkipWithError(results.error().c_str());
      break;
    }
    found += results->items.size();
    benchmark::DoNotOptimize(results);
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const Percentiles p{times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 9 / 10)]};
  state.counters["p50_ms"] = p.p50_ms;
  state.counters["p90_ms"] = p.p90_ms;
  state.counters["items"] = static_cast<double>(found) / static_cast<double>(times.size());
  figures()[std::string(name) + " " + std::to_string(state.range(0)) + " keyword(s)"] = p;
}

void BM_NoteSearch(benchmark::State& state) {
  run_queries(state, &quillet::storage::search_notes, "note_search");
}

void BM_ReferenceStatement(benchmark::State& state) {
  run_queries(state, &quillet::storage::search_notes_reference, "reference statement");
}

// A first search: the whole index read and lower-cased from the database.
void BM_IndexBuild(benchmark::State& state) {
  Storage& storage = search_store().storage;
  for (auto _ : state) {
    auto built = storage.run([&](OpenStore& store) -> tl::expected<bool, std::string> {
      auto* index = quillet::storage::detail::search_index_for(store.connection);
      if (index == nullptr) return tl::unexpected(std::string("no search index"));
      index->invalidate();
      return index->sync(store.connection);
    });
    if (!built) state.SkipWithError(built.error().c_str());
  }
}

// A save and then a search: the index reads the saved page again.
void BM_SearchAfterSave(benchmark::State& state) {
  Storage& storage = search_store().storage;
  const auto& note = corpus()[0];
  std::uint64_t revision = 1;
  for (auto _ : state) {
    state.PauseTiming();
    json::Array blocks;
    for (const auto& paragraph : note.paragraphs) blocks.push_back(text_paragraph(paragraph));
    blocks.push_back(text_paragraph("edit " + std::to_string(revision)));
    const Page page{"note-0", 1, ++revision, note.title, json::Object{{"type", "doc"}, {"content", std::move(blocks)}}};
    auto saved = storage.run([&](OpenStore& store) { return quillet::storage::save_page(store, "bench", page); });
    if (!saved) state.SkipWithError(saved.error().c_str());
    state.ResumeTiming();
    auto results = storage.run(
        [&](OpenStore& store) { return quillet::storage::search_notes(store, "harbor", false, 0); });
    if (!results) state.SkipWithError(results.error().c_str());
  }
}

using LinkFunction = tl::expected<quillet::PageCandidateList, std::string> (*)(
    OpenStore&, std::string_view, std::string_view, bool, std::uint32_t, const std::vector<quillet::Overlay>&);

// The note-link candidates for the words of one keyword's mix, with one open page's overlay.
void run_link_queries(benchmark::State& state, LinkFunction query_links, const char* name) {
  Storage& storage = search_store().storage;
  const std::vector<quillet::Overlay> live = {{"note-1", "Open page", "harbor draft", 2, {}}};
  const auto& list = queries().at(1);
  (void)storage.run([&](OpenStore& store) { return query_links(store, "note-0", "warm", false, 0, live); });
  std::vector<double> times;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& query = list[next++ % list.size()];
    const auto start = std::chrono::steady_clock::now();
    auto found = storage.run([&](OpenStore& store) { return query_links(store, "note-0", query, false, 0, live); });
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!found) {
      state.SkipWithError(found.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const Percentiles p{times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 9 / 10)]};
  state.counters["p50_ms"] = p.p50_ms;
  state.counters["p90_ms"] = p.p90_ms;
  figures()[name] = p;
}

void BM_NoteLinkQuery(benchmark::State& state) {
  run_link_queries(state, &quillet::storage::note_link_query, "note_link_query");
}

void BM_NoteLinkStatement(benchmark::State& state) {
  run_link_queries(state, &quillet::storage::note_link_query_reference, "note_link_query statement");
}

BENCHMARK(BM_NoteSearch)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(270);
BENCHMARK(BM_ReferenceStatement)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(18);
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchAfterSave)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_NoteLinkQuery)->Unit(benchmark::kMillisecond)->Iterations(270);
BENCHMARK(BM_NoteLinkStatement)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)search_store();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nnote_search and note_link_query on %zu pages (goal: p50 < 20 ms for every shape)\n", kPages);
  for (const auto& [name, p] : figures()) std::printf("  %-34s p50 %8.2f ms   p90 %8.2f ms\n", name.c_str(), p.p50_ms, p.p90_ms);
  benchmark::Shutdown();
  return 0;
}
