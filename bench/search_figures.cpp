// The search figures at scale: each call is timed on its own and the median printed.
#include "search_figures.hpp"

#include <malloc.h>

#include <chrono>
#include <map>
#include <numeric>
#include <thread>

#include "storage/agent_query.hpp"
#include "storage/search.hpp"
#include "storage/search_index.hpp"

namespace search_bench {

namespace {

using Clock = std::chrono::steady_clock;

// The five queries the corpus plants: rare, a pair, Chinese inside sentences, one page's
// token, and a common Chinese word.
const std::vector<std::string> kPlanted = {"harbor", "quantum lattice", "量子计算", "zq04242", "数据库"};
constexpr std::uint32_t kAgentLimit = 50;  // quillet-cli's
// An odd count, so the median is a true middle sample: times[41 / 2] is times[20], with twenty
// samples on either side.
constexpr int kRounds = 41;

// The work's return value is dropped, so callers that need an answer assign it to a captured
// variable and check it after the clock has stopped.
template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their call order. With an even count it takes
// the upper of the two middle values: four samples give times[2].
double median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Ends the whole process on an error, because the callers go on to dereference the result and a
// failed call would leave a meaningless time among the samples.
template <class T>
void must(const tl::expected<T, std::string>& result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::abort();
  }
}

tl::expected<quillet::SearchResults, std::string> search(Storage& storage, const std::string& query,
                                                         std::uint32_t offset = 0) {
  return storage.run([&](OpenStore& store) { return quillet::storage::search_notes(store, query, false, offset); });
}

tl::expected<quillet::PageCandidateList, std::string> agent_query(Storage& storage, const std::string& query,
                                                                  std::uint32_t offset, std::uint32_t limit) {
  return storage.run([&](OpenStore& store) {
    return quillet::storage::query_agent_pages(store, query, "all", offset, limit, {});
  });
}

// The allocator's bytes in use, every arena and mapped block included.
double allocated_bytes() {
  // uordblks covers blocks carved from the arenas and hblkhd those mapped separately. Large
  // buffers are usually mapped, so leaving out hblkhd could miss much of an index.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// Each query in turn, so no call repeats the one before it (which would be answered from the
// kept hits).
void print_planted(Storage& storage) {
  std::map<std::string, std::vector<double>> searches, agents;
  std::map<std::string, std::size_t> found;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& query : kPlanted) {
      // The result is a temporary inside the timed lambda, so this figure includes freeing it. The
      // agent query below keeps its list outside, and freeing that list is not timed.
      searches[query].push_back(time_ms([&] { must(search(storage, query), "note_search"); }));
      tl::expected<quillet::PageCandidateList, std::string> list;
      agents[query].push_back(time_ms([&] { list = agent_query(storage, query, 0, kAgentLimit); }));
      must(list, "agent query");
      // Overwritten in each round, so the printed count is that of the last one, as returned for a
      // limit of kAgentLimit.
      found[query] = list->items.size();
    }
  }
  std::printf("  %-18s %16s %22s\n", "query", "note_search p50", "agent query p50 (50)");
  for (const std::string& query : kPlanted) {
    std::printf("  %-18s %13.2f ms %19.2f ms   (%zu items)\n", ("\"" + query + "\"").c_str(), median(searches[query]),
                median(agents[query]), found[query]);
  }
}

// A reader walking through every page of a common word, as the search page and quillet-cli do.
void print_paging(Storage& storage) {
  // print_planted ends on this same word. The search for another word just below comes between, so
  // that page 1 is computed and not served from kept hits.
  const std::string query = "数据库";
  (void)search(storage, "warm");
  std::vector<double> pages;
  std::size_t hits = 0;
  for (std::uint32_t offset = 0;; offset += quillet::storage::kSearchResultsPerCall) {
    tl::expected<quillet::SearchResults, std::string> results;
    pages.push_back(time_ms([&] { results = search(storage, query, offset); }));
    must(results, "note_search");
    hits += results->items.size();
    if (!results->more) break;
  }
  // The samples stay unsorted here because their position is the page number: pages[99] is the
  // hundredth call. With fewer than 100 calls, the last one is shown in its place.
  std::printf("  note_search \"%s\": %zu hits in %zu calls; page 1 %.2f ms, page 100 %.2f ms, all %.1f ms\n",
              query.c_str(), hits, pages.size(), pages.front(), pages.size() >= 100 ? pages[99] : pages.back(),
              std::accumulate(pages.begin(), pages.end(), 0.0));
  std::vector<double> calls;
  hits = 0;
  // Unlike the loop above, the step is not fixed: each answer names the offset to continue from,
  // and one without it ends the walk.
  for (std::uint32_t offset = 0;;) {
    tl::expected<quillet::PageCandidateList, std::string> list;
    calls.push_back(time_ms([&] { list = agent_query(storage, query, offset, 100); }));
    must(list, "agent query");
    hits += list->items.size();
    if (!list->next_offset) break;
    offset = *list->next_offset;
  }
  std::printf("  agent query \"%s\" (limit 100): %zu hits in %zu calls; first %.2f ms, last %.2f ms, all %.1f ms\n",
              query.c_str(), hits, calls.size(), calls.front(), calls.back(),
              std::accumulate(calls.begin(), calls.end(), 0.0));
}

// The callback returns no value, so the size leaves through the captured variable. It stays 0 when
// the connection has no index.
double index_bytes(Storage& storage) {
  double bytes = 0;
  (void)storage.run([&](OpenStore& store) -> tl::expected<void, std::string> {
    if (auto* index = quillet::storage::detail::search_index_for(store.connection)) {
      bytes = static_cast<double>(index->memory_bytes());
    }
    return {};
  });
  return bytes;
}

double text_bytes(Storage& storage) {
  double bytes = 0;
  (void)storage.run([&](OpenStore& store) -> tl::expected<void, std::string> {
    bytes = search_text_bytes(store);
    return {};
  });
  return bytes;
}

// Returns once the build is started, not when it is finished, and aborts if it cannot be started.
void start_build(Storage& storage) {
  must(storage.run([](OpenStore& store) { return quillet::storage::start_search_index_build(store); }), "start");
}

// Opens the store again as the program starts, and measures the index it builds in the
// background: the first search three seconds on, and the memory it took.
void print_start_and_memory(SearchStore& store) {
  store.reopen();
  // Read before the build starts, so that the difference from the later reading holds the index
  // along with whatever the first search leaves allocated.
  const double before = allocated_bytes();
  start_build(store.storage);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double first = time_ms([&] { must(search(store.storage, "harbor"), "note_search"); });
  const double after = allocated_bytes();
  // Another word than the first search's, so the kept hits cannot answer it and it shows the cost
  // of an ordinary search.
  const double second = time_ms([&] { must(search(store.storage, "lattice"), "note_search"); });

  // Reopened a second time to search without the pause, while the build has only just been
  // requested.
  store.reopen();
  start_build(store.storage);
  const double early = time_ms([&] { must(search(store.storage, "harbor"), "note_search"); });
  std::printf("  first search 3 s after start %.2f ms (the next %.2f ms); a search right at start %.1f ms\n", first,
              second, early);
  // The counted size comes from the index of this second opening, while the allocated size was
  // measured on the first. Both are built from the same stored pages.
  const double text = text_bytes(store.storage);
  std::printf("  index memory %.1f MiB allocated (%.1f MiB counted) for %.1f MiB of search text: %.2fx\n",
              mib(after - before), mib(index_bytes(store.storage)), mib(text), (after - before) / text);
}

void print_large() {
  // Ten times the pages at a fifth of the size used for the smaller store: about 100 MB of text
  // against 50 MB, so the page count grows faster than the text.
  constexpr std::size_t kLargePages = 100'000;
  constexpr std::size_t kLargeBytes = 1'000;
  SearchStore large(corpus(kLargePages, kLargeBytes));
  large.reopen();
  // The caller's smaller store is still in memory here, and taking the difference cancels it out.
  // No background build is started, so the search that follows has to get the index ready before
  // the second reading.
  const double before = allocated_bytes();
  (void)search(large.storage, "warm");
  const double after = allocated_bytes();
  std::printf("\n%zu pages of about %zu bytes (goal: note_search p50 < 20 ms)\n", kLargePages, kLargeBytes);
  print_planted(large.storage);
  const double text = text_bytes(large.storage);
  std::printf("  index memory %.1f MiB allocated (%.1f MiB counted) for %.1f MiB of search text: %.2fx\n",
              mib(after - before), mib(index_bytes(large.storage)), mib(text), (after - before) / text);
}

}  // namespace

// The order matters: the planted queries and the paging use the index as the caller left it, and
// only then does print_start_and_memory reopen the store. The 10,000 in the heading is fixed text,
// so it has to be changed together with the size of the store passed in.
void print_scale_figures(SearchStore& store) {
  std::printf("\nthe planted queries on 10,000 pages (goal: note_search p50 < 2 ms)\n");
  print_planted(store.storage);
  print_paging(store.storage);
  print_start_and_memory(store);
  print_large();
}

}  // namespace search_bench
