// Page search benchmarks: `note_search` (search_notes over the search index) on a store of
// 10,000 corpus pages, about one in ten with file references, for queries of one, two and four
// keywords, beside the plain reference statement (instr(unicode_lower(...)) over every row).
// Each query shape runs a fixed mix of rare, planted, common and absent words; the p50 and p90
// of single calls are printed per shape. Also: building the index from scratch, a search right
// after a save (the index takes in the one changed page), and the note-link candidate query
// (the picker's, served from the same index) beside its plain statement. After them, the
// figures at scale (search_figures.hpp): the agent's query, paging, the first search after
// start-up, the index's memory, and 100,000 pages.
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

#include "search_figures.hpp"
#include "search_store.hpp"
#include "storage/note_links.hpp"
#include "storage/search.hpp"
#include "storage/search_index.hpp"
#include "base/try.hpp"

namespace {

using quillet::Page;
using quillet::storage::OpenStore;
using quillet::storage::Storage;
using search_bench::corpus;
using search_bench::text_paragraph;

constexpr std::size_t kPages = 10'000;
constexpr std::size_t kPageBytes = 5'000;

search_bench::SearchStore& search_store() {
  static const auto store = std::make_unique<search_bench::SearchStore>(corpus(kPages, kPageBytes));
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
      if (index == nullptr) return base::fail("no search index");
      index->invalidate();
      return index->sync(store.connection);
    });
    if (!built) state.SkipWithError(built.error().c_str());
  }
}

// A save and then a search: the index reads the saved page again.
void BM_SearchAfterSave(benchmark::State& state) {
  Storage& storage = search_store().storage;
  static const auto notes = corpus(1, kPageBytes);
  const auto& note = notes[0];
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
  search_bench::print_scale_figures(search_store());
  benchmark::Shutdown();
  return 0;
}
