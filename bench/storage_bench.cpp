// Notes storage benchmarks: saving a 20 KB page through the page writer beside a raw SQLite
// transaction that writes the same rows with the same connection settings (their ratio is
// printed at the end, and measured again with the two taking turns in one loop), the same with a page of several pictures (each save verifies every
// picture file, so this is where a save's cost grows), the processor work of a save outside the database, and reading the
// daily page index of 10,000 pages: from the page cache, right after a save (one row read
// back), and from the database alone.
//
// Pages come from the shared benchmark corpus (make_corpus.py; QUILLET_BENCH_CORPUS may name a
// folder of notes made earlier), converted as its README says: the first line is the title,
// each paragraph becomes a paragraph node. Without Python the notes are synthesized alike.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_files.hpp"
#include "base/clock.hpp"
#include "base/sha256.hpp"
#include "base/try.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "records/page.hpp"
#include "storage/document.hpp"
#include "storage/reads.hpp"
#include "storage/save.hpp"
#include "storage/storage.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using quillet::Page;
using quillet::storage::OpenStore;
using quillet::storage::Storage;

constexpr std::size_t kIndexPages = 10'000;
constexpr std::size_t kSavedPageBytes = 20'000;
// A page with a few pasted screenshots.
constexpr std::size_t kPictures = 6;
constexpr std::size_t kPictureBytes = 256 * 1024;

// ---- corpus ----

struct Note {
  std::string title;
  std::string markdown;
};

json::Value text_node(std::string text) { return json::Object{{"type", "text"}, {"text", std::move(text)}}; }

json::Value paragraph_of(std::string text) {
  json::Object node{{"type", "paragraph"}};
  if (!text.empty()) node.insert_or_assign("content", json::Array{text_node(std::move(text))});
  return node;
}

std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

// Paragraphs, "## " headings, "- " lists and fenced code (lines joined by hard breaks).
std::vector<json::Value> blocks_of(const std::string& markdown) {
  std::vector<std::vector<std::string>> groups(1);
  std::istringstream lines(markdown);
  std::string line;
  bool fenced = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("```")) fenced = !fenced;
    if (line.empty() && !fenced) {
      if (!groups.back().empty()) groups.emplace_back();
      continue;
    }
    groups.back().push_back(line);
  }
  std::vector<json::Value> blocks;
  for (const auto& group : groups) {
    if (group.empty()) continue;
    if (group[0].starts_with("## ")) {
      blocks.push_back(json::Object{{"type", "heading"},
                                    {"attrs", json::Object{{"level", 2}}},
                                    {"content", json::Array{text_node(trimmed(group[0].substr(3)))}}});
    } else if (group[0].starts_with("- ")) {
      json::Array items;
      for (const auto& item : group) {
        items.push_back(json::Object{{"type", "listItem"}, {"content", json::Array{paragraph_of(trimmed(item.substr(2)))}}});
      }
      blocks.push_back(json::Object{{"type", "bulletList"}, {"content", std::move(items)}});
    } else if (group[0].starts_with("```")) {
      json::Array inline_nodes;
      for (std::size_t i = 1; i + 1 < group.size(); ++i) {
        if (!inline_nodes.empty()) inline_nodes.push_back(json::Object{{"type", "hardBreak"}});
        if (!group[i].empty()) inline_nodes.push_back(text_node(group[i]));
      }
      json::Object node{{"type", "paragraph"}};
      if (!inline_nodes.empty()) node.insert_or_assign("content", std::move(inline_nodes));
      blocks.push_back(std::move(node));
    } else {
      std::string text;
      for (const auto& part : group) text += (text.empty() ? "" : " ") + part;
      blocks.push_back(paragraph_of(trimmed(text)));
    }
  }
  if (blocks.empty()) blocks.push_back(paragraph_of(""));
  return blocks;
}

Note note_of(const std::string& file) {
  const auto newline = file.find('\n');
  std::string first = file.substr(0, newline);
  if (first.starts_with("# ")) first = first.substr(2);
  return {first, newline == std::string::npos ? std::string() : file.substr(newline + 1)};
}

// Markdown notes in a form close to the shared corpus, for machines without Python.
std::vector<Note> synthesized_notes(std::size_t count) {
  static const char* english[] = {"river", "mountain", "window", "garden", "coffee", "market", "letter", "engine",
                                  "signal", "library", "search", "query", "token", "index", "server", "memory"};
  static const char* chinese[] = {"我们", "今天", "数据库", "笔记", "搜索", "中文", "文本", "系统", "时间", "问题"};
  std::mt19937 random(20261221);
  std::vector<Note> notes;
  for (std::size_t i = 0; i < count; ++i) {
    Note note;
    note.title = std::string(english[random() % 16]) + " " + english[random() % 16] + " " + std::to_string(i);
    while (note.markdown.size() < 5'000) {
      std::string paragraph;
      const bool zh = random() % 10 < 3;
      for (int w = 0; w < 40; ++w) paragraph += zh ? chinese[random() % 10] : std::string(english[random() % 16]) + " ";
      note.markdown += paragraph + "zq" + std::to_string(i) + "\n\n";
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

std::vector<Note> read_notes(const fs::path& folder, std::size_t count) {
  std::vector<Note> notes;
  for (const auto& file : bench::corpus_files(folder)) {
    if (notes.size() == count) break;
    if (auto text = platform::read_file(file)) notes.push_back(note_of(*text));
  }
  return notes;
}

const std::vector<Note>& corpus() {
  static const std::vector<Note> notes = [] {
    if (const char* folder = std::getenv("QUILLET_BENCH_CORPUS")) {
      auto notes = read_notes(folder, kIndexPages);
      if (notes.size() == kIndexPages) return notes;
    }
    const fs::path folder = fs::temp_directory_path() / "quillet-bench-corpus";
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored) || read_notes(folder, kIndexPages).size() < kIndexPages) {
      platform::SpawnOptions options;
      options.null_stdio = true;
      auto child = platform::spawn_process("/usr/bin/python3", {QUILLET_CORPUS_SCRIPT, folder.string(),
                                                                std::to_string(kIndexPages)}, options);
      if (child) (void)platform::wait_process(*child);
    }
    auto notes = read_notes(folder, kIndexPages);
    if (notes.size() == kIndexPages) return notes;
    std::fprintf(stderr, "corpus script unavailable; synthesizing notes\n");
    return synthesized_notes(kIndexPages);
  }();
  return notes;
}

Page page_of(const Note& note, std::string id) {
  return Page{std::move(id), 1, 1, note.title,
              json::Object{{"type", "doc"}, {"content", json::Array(blocks_of(note.markdown))}}};
}

// ---- stores ----

Storage open_store(const fs::path& root) {
  Storage storage = quillet::storage::open_notes_database(root);
  if (storage.unavailable_text()) {
    std::fprintf(stderr, "storage unavailable: %s\n", storage.unavailable_text()->c_str());
    std::abort();
  }
  return storage;
}

void exec(OpenStore& store, const char* sql) {
  if (auto done = store.connection.execute(sql); !done) {
    std::fprintf(stderr, "%s: %s\n", sql, done.error().c_str());
    std::abort();
  }
}

// A page of about 20 KB of stored document from consecutive corpus notes; `variant` changes
// its first text so that consecutive saves carry different content.
Page large_page(int variant) {
  Page page{"large", 1, 1, "Large page", json::Object{{"type", "doc"}, {"content", json::Array{}}}};
  auto& blocks = page.document.as_object().find("content")->as_array();
  blocks.push_back(paragraph_of("variant " + std::to_string(variant)));
  for (std::size_t i = 0; quillet::json_value_to_bytes(page.document).size() < kSavedPageBytes; ++i) {
    for (auto& block : blocks_of(corpus()[i].markdown)) blocks.push_back(std::move(block));
  }
  // Laid out as the program holds a page: read from the text the main page sends.
  page.document = *json::parse(quillet::json_value_to_bytes(page.document));
  return page;
}

// The thread's processor time split into user and system time: the system part of a save is
// mostly the disk flush, which swings widely; the user part is what the program itself adds.
class ThreadTimes {
 public:
  ThreadTimes() : start_(now()) {}
  void report(benchmark::State& state) const {
    const rusage end = now();
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["user_us"] = micros(end.ru_utime, start_.ru_utime) / iterations;
    state.counters["sys_us"] = micros(end.ru_stime, start_.ru_stime) / iterations;
  }

 private:
  static rusage now() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
  }
  static double micros(const timeval& end, const timeval& start) {
    return static_cast<double>(end.tv_sec - start.tv_sec) * 1e6 + static_cast<double>(end.tv_usec - start.tv_usec);
  }
  rusage start_;
};

// Picture assets as an import leaves them (file and row; the save does not decode them), with
// random bytes; answers their ids.
std::vector<std::string> add_pictures(Storage& storage, const fs::path& root, std::size_t count) {
  std::vector<std::string> ids;
  std::mt19937 random(7);
  for (std::size_t n = 0; n < count; ++n) {
    std::string bytes(kPictureBytes, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    ids.push_back(base::sha256_hex(bytes));
    std::ofstream(root / "assets" / ids.back(), std::ios::binary) << bytes;
    auto added = storage.run([&](OpenStore& store) -> tl::expected<void, std::string> {
      auto insert = QUILLET_TRY(
          store.connection.prepare("INSERT INTO assets (asset_id, mime, bytes) VALUES (?1, 'image/png', ?2)"));
      QUILLET_TRY(insert.bind(1, ids.back()));
      QUILLET_TRY(insert.bind(2, static_cast<std::int64_t>(bytes.size())));
      return insert.run();
    });
    if (!added) {
      std::fprintf(stderr, "adding a picture: %s\n", added.error().c_str());
      std::abort();
    }
  }
  return ids;
}

Page with_pictures(Page page, const std::vector<std::string>& ids) {
  auto& blocks = page.document.as_object().find("content")->as_array();
  for (const std::string& id : ids) {
    blocks.push_back(json::Object{{"type", "image"}, {"attrs", json::Object{{"assetId", id}}}});
  }
  return page;
}

void run_saves(benchmark::State& state, std::size_t pictures) {
  ::test_support::TempFolder root{"quillet-bench"};
  Storage storage = open_store(root.path());
  const auto ids = add_pictures(storage, root.path(), pictures);
  Page variants[2] = {with_pictures(large_page(0), ids), with_pictures(large_page(1), ids)};
  std::uint64_t revision = 0;
  const ThreadTimes times;
  for (auto _ : state) {
    Page& page = variants[revision % 2];
    page.revision = ++revision;
    auto receipt = storage.run([&](OpenStore& store) { return quillet::storage::save_page(store, "bench", page); });
    if (!receipt) state.SkipWithError(receipt.error().c_str());
  }
  times.report(state);
  state.counters["doc_bytes"] = static_cast<double>(quillet::json_value_to_bytes(variants[0].document).size());
}

void BM_StorageSave20KB(benchmark::State& state) { run_saves(state, 0); }
void BM_StorageSave20KBPictures(benchmark::State& state) { run_saves(state, kPictures); }

// The same rows as a save of the large page (page row with search text and time, both
// reference tables rewritten), with statements prepared once and texts made beforehand.
class RawTransactions {
 public:
  RawTransactions(OpenStore& store, const std::vector<std::string>& ids) : db_(store.connection.handle()), ids_(ids) {
    for (int i = 0; i < 2; ++i) {
      const Page page = with_pictures(large_page(i), ids);
      documents_[i] = quillet::json_value_to_bytes(page.document);
      search_texts_[i] = quillet::storage::extract_search_text(page.document);
    }
    sqlite3_prepare_v2(db_,
                       "UPDATE pages SET schema_version = 1, revision = ?1, title = 'Large page', document_json = ?2,"
                       " search_text = ?3, modified_at = ?4 WHERE page_id = 'large'",
                       -1, &update_, nullptr);
    sqlite3_prepare_v2(db_, "DELETE FROM page_asset_refs WHERE page_id = 'large'", -1, &assets_, nullptr);
    sqlite3_prepare_v2(db_, "DELETE FROM page_file_refs WHERE page_id = 'large'", -1, &files_, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO page_asset_refs (page_id, asset_id) VALUES ('large', ?1)", -1, &asset_row_,
                       nullptr);
  }
  RawTransactions(const RawTransactions&) = delete;
  RawTransactions& operator=(const RawTransactions&) = delete;
  ~RawTransactions() {
    for (sqlite3_stmt* statement : {update_, assets_, files_, asset_row_}) sqlite3_finalize(statement);
  }

  // One transaction with the variant of this revision; false when SQLite refused a step.
  bool write(std::int64_t revision) {
    const auto& document = documents_[revision % 2];
    const auto& search_text = search_texts_[revision % 2];
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(update_, 1, revision);
    sqlite3_bind_text(update_, 2, document.data(), static_cast<int>(document.size()), SQLITE_STATIC);
    sqlite3_bind_text(update_, 3, search_text.data(), static_cast<int>(search_text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(update_, 4, base::unix_time_millis());
    bool ok = sqlite3_step(update_) == SQLITE_DONE;
    ok = sqlite3_step(assets_) == SQLITE_DONE && ok;
    ok = sqlite3_step(files_) == SQLITE_DONE && ok;
    for (sqlite3_stmt* statement : {update_, assets_, files_}) sqlite3_reset(statement);
    for (const std::string& id : ids_) {
      sqlite3_bind_text(asset_row_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      ok = sqlite3_step(asset_row_) == SQLITE_DONE && ok;
      sqlite3_reset(asset_row_);
    }
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  }
  const char* error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  const std::vector<std::string>& ids_;
  std::string documents_[2];
  std::string search_texts_[2];
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* assets_ = nullptr;
  sqlite3_stmt* files_ = nullptr;
  sqlite3_stmt* asset_row_ = nullptr;
};

void run_raw_transactions(benchmark::State& state, std::size_t pictures) {
  ::test_support::TempFolder root{"quillet-bench"};
  Storage storage = open_store(root.path());
  const auto ids = add_pictures(storage, root.path(), pictures);
  const Page seed = with_pictures(large_page(0), ids);
  (void)storage.run([&](OpenStore& store) { return quillet::storage::save_page(store, "seed", seed); });
  (void)storage.run([&](OpenStore& store) -> tl::expected<void, std::string> {
    RawTransactions raw(store, ids);
    std::int64_t revision = 1;
    const ThreadTimes times;
    for (auto _ : state) {
      if (!raw.write(++revision)) state.SkipWithError(raw.error());
    }
    times.report(state);
    return {};
  });
}

// A save and a raw transaction of the same rows in every iteration, each on a store of its
// own and timed alone, the order swapped every iteration: both meet the same machine, so the
// ratio holds on a machine whose speed drifts from one second to the next (a shared virtual
// machine) where the ratio of two separate runs does not.
class PairClock {
 public:
  void start() { started_ = now(); }
  void stop(double& real, double& cpu) {
    const Times end = now();
    real += end.real - started_.real;
    cpu += end.cpu - started_.cpu;
  }

 private:
  struct Times {
    double real;
    double cpu;
  };
  static Times now() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const auto real = std::chrono::steady_clock::now().time_since_epoch();
    return {std::chrono::duration<double>(real).count(),
            static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9};
  }
  Times started_{};
};

void BM_SaveBesideRawPaired20KB(benchmark::State& state) {
  ::test_support::TempFolder save_root{"quillet-bench"};
  ::test_support::TempFolder raw_root{"quillet-bench"};
  Storage save_storage = open_store(save_root.path());
  Storage raw_storage = open_store(raw_root.path());
  const std::vector<std::string> ids;
  Page variants[2] = {large_page(0), large_page(1)};
  for (Storage* storage : {&save_storage, &raw_storage}) {
    (void)storage->run([&](OpenStore& store) { return quillet::storage::save_page(store, "seed", variants[0]); });
  }
  double save_real = 0, save_cpu = 0, raw_real = 0, raw_cpu = 0;
  (void)raw_storage.run([&](OpenStore& raw_store) -> tl::expected<void, std::string> {
    RawTransactions raw(raw_store, ids);
    std::uint64_t revision = 1;
    PairClock clock;
    for (auto _ : state) {
      ++revision;
      Page& page = variants[revision % 2];
      page.revision = revision;
      for (int side = 0; side < 2; ++side) {
        clock.start();
        if ((side + revision) % 2 == 0) {
          auto receipt =
              save_storage.run([&](OpenStore& store) { return quillet::storage::save_page(store, "bench", page); });
          clock.stop(save_real, save_cpu);
          if (!receipt) state.SkipWithError(receipt.error().c_str());
        } else {
          const bool written = raw.write(static_cast<std::int64_t>(revision));
          clock.stop(raw_real, raw_cpu);
          if (!written) state.SkipWithError(raw.error());
        }
      }
    }
    return {};
  });
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["save_us"] = save_real / iterations * 1e6;
  state.counters["raw_us"] = raw_real / iterations * 1e6;
  state.counters["save_cpu_us"] = save_cpu / iterations * 1e6;
  state.counters["raw_cpu_us"] = raw_cpu / iterations * 1e6;
  state.counters["real_ratio"] = raw_real > 0 ? save_real / raw_real : 0;
  state.counters["cpu_ratio"] = raw_cpu > 0 ? save_cpu / raw_cpu : 0;
}

void BM_RawSqliteTransaction20KB(benchmark::State& state) { run_raw_transactions(state, 0); }
void BM_RawSqliteTransaction20KBPictures(benchmark::State& state) { run_raw_transactions(state, kPictures); }

// 10,000 corpus pages, built once for every run of the index benchmark.
Storage& index_store() {
  struct IndexStore {
    ::test_support::TempFolder root{"quillet-bench"};
    Storage storage = open_store(root.path());
  };
  static const std::unique_ptr<IndexStore> store = [] {
    auto built = std::make_unique<IndexStore>();
    // Built without syncing each save; the reads run with the store's own settings.
    (void)built->storage.run([&](OpenStore& open) -> tl::expected<void, std::string> {
      exec(open, "PRAGMA synchronous = OFF");
      const auto& notes = corpus();
      for (std::size_t i = 0; i < kIndexPages; ++i) {
        auto saved = quillet::storage::save_page(open, "build", page_of(notes[i], "note-" + std::to_string(i)));
        if (!saved) {
          std::fprintf(stderr, "building the store: %s\n", saved.error().c_str());
          std::abort();
        }
      }
      exec(open, "PRAGMA synchronous = FULL");
      exec(open, "PRAGMA wal_checkpoint(TRUNCATE)");
      return {};
    });
    std::fprintf(stderr, "index store: %.1f MiB\n",
                 static_cast<double>(fs::file_size(built->root.path() / "quillet.db")) / (1024.0 * 1024.0));
    return built;
  }();
  return store->storage;
}

void BM_LoadPageIndex10k(benchmark::State& state) {
  Storage& storage = index_store();
  std::size_t pages = 0;
  for (auto _ : state) {
    auto index = storage.run(quillet::storage::load_page_index);
    if (!index) {
      state.SkipWithError(index.error().c_str());
      break;
    }
    pages = index->pages.size();
    benchmark::DoNotOptimize(index);
  }
  state.counters["pages"] = static_cast<double>(pages);
}

// The index as the database alone answers it: the cost of a full read of the cache.
void BM_LoadPageIndex10kUncached(benchmark::State& state) {
  Storage& storage = index_store();
  for (auto _ : state) {
    auto index = storage.run(quillet::storage::load_page_index_uncached);
    if (!index) {
      state.SkipWithError(index.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(index);
  }
}

// The main page's usual sequence: a save, then the index (the saved row is read back).
void BM_LoadPageIndex10kAfterSave(benchmark::State& state) {
  Storage& storage = index_store();
  Page page = page_of(corpus()[kIndexPages / 2], "note-" + std::to_string(kIndexPages / 2));
  auto stored = storage.run([&](OpenStore& store) { return quillet::storage::query_page_content(store, page.page_id); });
  if (!stored || !*stored) {
    state.SkipWithError("the saved page is missing");
    return;
  }
  page.revision = static_cast<std::uint64_t>((*stored)->revision);
  for (auto _ : state) {
    state.PauseTiming();
    ++page.revision;
    page.title = "Saved " + std::to_string(page.revision);
    auto receipt = storage.run([&](OpenStore& store) { return quillet::storage::save_page(store, "bench", page); });
    state.ResumeTiming();
    if (!receipt) {
      state.SkipWithError(receipt.error().c_str());
      break;
    }
    auto index = storage.run(quillet::storage::load_page_index);
    if (!index) {
      state.SkipWithError(index.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(index);
  }
}

// The processor work a save does before the database sees the page, on the 20 KB page of the
// save benchmark: the one walk that validates the document and writes its stored text, search
// text and file references (validate_page_for_save); beside it the stand-alone writer, search
// text and file reference walks that other callers use.
void BM_SaveStepsCpu20KB(benchmark::State& state) {
  const Page page = large_page(0);
  static const char* names[] = {"json_value_to_bytes", "validate_page_for_save", "extract_search_text",
                                "collect_file_ref_ids"};
  const auto step = state.range(0);
  state.SetLabel(names[step]);
  for (auto _ : state) {
    switch (step) {
      case 0: benchmark::DoNotOptimize(quillet::json_value_to_bytes(page.document)); break;
      case 1: benchmark::DoNotOptimize(quillet::storage::validate_page_for_save(page)); break;
      case 2: benchmark::DoNotOptimize(quillet::storage::extract_search_text(page.document)); break;
      default: benchmark::DoNotOptimize(quillet::storage::collect_file_ref_ids(page.document)); break;
    }
  }
}

// The document work of a save as the save meets it: after the disk flush of the save before,
// little of the page's tree is left in the processor caches, and walking it waits on memory.
// Each iteration first runs through a buffer larger than the caches; only the step is timed.
void BM_SaveStepsColdCache20KB(benchmark::State& state) {
  const Page page = large_page(0);
  static const char* names[] = {"json_value_to_bytes", "validate_page_for_save"};
  const auto step = state.range(0);
  state.SetLabel(names[step]);
  std::vector<std::uint64_t> evict(1u << 23);  // 64 MiB
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < evict.size(); i += 8) sum += ++evict[i];
    benchmark::DoNotOptimize(sum);
    const auto start = std::chrono::steady_clock::now();
    if (step == 0) {
      benchmark::DoNotOptimize(quillet::json_value_to_bytes(page.document));
    } else {
      benchmark::DoNotOptimize(quillet::storage::validate_page_for_save(page));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

BENCHMARK(BM_StorageSave20KB)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RawSqliteTransaction20KB)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SaveBesideRawPaired20KB)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_StorageSave20KBPictures)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RawSqliteTransaction20KBPictures)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SaveStepsCpu20KB)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveStepsColdCache20KB)->DenseRange(0, 1)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPageIndex10k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadPageIndex10kAfterSave)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadPageIndex10kUncached)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps the per-iteration times of every run so that the ratio of the two saves (medians over
// the repetitions, which run interleaved) can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const double iterations = static_cast<double>(run.iterations);
      auto& times = times_[run.run_name.function_name];
      times.real.push_back(run.real_accumulated_time / iterations);
      times.cpu.push_back(run.cpu_accumulated_time / iterations);
      if (const auto user = run.counters.find("user_us"); user != run.counters.end()) times.user.push_back(user->second);
      if (const auto sys = run.counters.find("sys_us"); sys != run.counters.end()) times.sys.push_back(sys->second);
      for (const char* name : {"real_ratio", "cpu_ratio", "save_us", "raw_us", "save_cpu_us", "raw_cpu_us"}) {
        if (const auto counter = run.counters.find(name); counter != run.counters.end()) {
          times.counters[name].push_back(counter->second);
        }
      }
    }
  }

  void print_summary() const {
    print_ratio("BM_StorageSave20KB", "BM_RawSqliteTransaction20KB", "20 KB page");
    print_ratio("BM_StorageSave20KBPictures", "BM_RawSqliteTransaction20KBPictures",
                "20 KB page with " + std::to_string(kPictures) + " pictures of " +
                    std::to_string(kPictureBytes / 1024) + " KiB");
    if (const auto paired = times_.find("BM_SaveBesideRawPaired20KB"); paired != times_.end()) {
      const auto& c = paired->second.counters;
      if (c.size() == 6) {
        std::printf("the same, taking turns in one loop: %.3f real time, %.3f CPU time; medians %.0f us / %.0f us real,"
                    " %.0f us / %.0f us CPU\n",
                    median(c.at("real_ratio")), median(c.at("cpu_ratio")), median(c.at("save_us")),
                    median(c.at("raw_us")), median(c.at("save_cpu_us")), median(c.at("raw_cpu_us")));
      }
    }
    if (const auto index = times_.find("BM_LoadPageIndex10k"); index != times_.end()) {
      std::printf("load_page_index, 10,000 pages: %.2f ms median (goal < 20 ms)", median(index->second.real) * 1e3);
      if (const auto saved = times_.find("BM_LoadPageIndex10kAfterSave"); saved != times_.end()) {
        std::printf("; after a save %.2f ms", median(saved->second.real) * 1e3);
      }
      if (const auto uncached = times_.find("BM_LoadPageIndex10kUncached"); uncached != times_.end()) {
        std::printf("; from the database alone %.2f ms", median(uncached->second.real) * 1e3);
      }
      std::printf("\n");
    }
  }

 private:
  void print_ratio(const std::string& save_name, const std::string& raw_name, const std::string& what) const {
    const auto save = times_.find(save_name);
    const auto raw = times_.find(raw_name);
    if (save == times_.end() || raw == times_.end()) return;
    std::printf("storage_save / raw SQLite transaction, %s: %.3f real time (goal <= 1.3), %.3f CPU time;"
                " medians %.0f us / %.0f us real, %.0f us / %.0f us CPU\n",
                what.c_str(), median(save->second.real) / median(raw->second.real),
                median(save->second.cpu) / median(raw->second.cpu), median(save->second.real) * 1e6,
                median(raw->second.real) * 1e6, median(save->second.cpu) * 1e6, median(raw->second.cpu) * 1e6);
    if (!save->second.user.empty() && !raw->second.user.empty()) {
      std::printf("  of the CPU time: user %.0f us / %.0f us (%.3f), system %.0f us / %.0f us (%.3f)\n",
                  median(save->second.user), median(raw->second.user),
                  median(save->second.user) / median(raw->second.user), median(save->second.sys),
                  median(raw->second.sys), median(save->second.sys) / median(raw->second.sys));
    }
  }

  struct Times {
    std::vector<double> real;
    std::vector<double> cpu;
    std::vector<double> user;  // microseconds
    std::vector<double> sys;
    std::map<std::string, std::vector<double>> counters;  // the paired run's own figures
  };
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Saves wait on the disk's flush, which drifts: by default repeat and interleave the runs so
  // that both saves meet the same disk.
  std::vector<char*> arguments(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  if (argc == 1) {
    arguments.push_back(repetitions.data());
    arguments.push_back(interleaving.data());
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  (void)corpus();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}
