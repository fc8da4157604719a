// The page stores of the search benchmarks: notes of the shared corpus (make_corpus.py, made
// once into a folder under /tmp; QUILLET_BENCH_CORPUS may name a folder of 10,000 notes made
// earlier), saved as pages whose first line is the title and each paragraph a paragraph node,
// about one in ten with file references. Synthesized notes stand in where Python is missing.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_files.hpp"
#include "json/value.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "records/page.hpp"
#include "storage/files.hpp"
#include "storage/save.hpp"
#include "storage/storage.hpp"
#include "support/temp_folder.hpp"

namespace search_bench {

namespace fs = std::filesystem;
using quillet::Page;
using quillet::storage::OpenStore;
using quillet::storage::Storage;

// The form every corpus source is brought to before pages are built, whether read from files or
// synthesized. Both makers push only paragraphs that hold text.
struct Note {
  std::string title;
  std::vector<std::string> paragraphs;
};

// Flattens a Markdown note to plain paragraphs: a blank line ends one, and the lines between
// blanks are joined with a space. "# A", "", "- x", "- y" gives the title "A" and the single
// paragraph "x y".
inline Note note_of(const std::string& file) {
  Note note;
  std::istringstream lines(file);
  std::string line;
  std::getline(lines, note.title);
  if (note.title.starts_with("# ")) note.title = note.title.substr(2);
  std::string paragraph;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      if (!paragraph.empty()) note.paragraphs.push_back(std::move(paragraph));
      // A moved-from string has an unspecified value, so it is cleared before the next paragraph
      // is gathered.
      paragraph.clear();
      continue;
    }
    if (line.starts_with("## ")) line = line.substr(3);
    if (line.starts_with("- ")) line = line.substr(2);
    // Only the fence line itself is dropped; the code between fences is kept as ordinary text.
    if (line.starts_with("```")) continue;
    paragraph += (paragraph.empty() ? "" : " ") + line;
  }
  // A file need not end with a blank line, so the last paragraph may still be waiting here.
  if (!paragraph.empty()) note.paragraphs.push_back(std::move(paragraph));
  return note;
}

// Skips files that cannot be read and stops at `count`, so the result may be shorter than asked
// for. Callers compare its size with `count` to tell whether a folder is complete.
inline std::vector<Note> read_notes(const fs::path& folder, std::size_t count) {
  std::vector<Note> notes;
  for (const auto& file : bench::corpus_files(folder)) {
    if (notes.size() == count) break;
    if (auto text = platform::read_file(file)) notes.push_back(note_of(*text));
  }
  return notes;
}

// Mixed English and Chinese notes of about `bytes` with the corpus's planted words.
inline std::vector<Note> synthesized_notes(std::size_t count, std::size_t bytes) {
  static const char* english[] = {"river", "mountain", "window", "garden", "coffee", "market", "letter", "engine",
                                  "signal", "library", "search", "query", "the", "of", "and", "memory"};
  static const char* chinese[] = {"我们", "今天", "数据库", "笔记", "搜索", "中文", "文本", "系统", "时间", "问题"};
  // The fixed seed makes repeated runs of one build search the same notes.
  std::mt19937 random(20261221);
  std::vector<Note> notes;
  for (std::size_t i = 0; i < count; ++i) {
    Note note;
    note.title = std::string(english[random() % 16]) + " " + english[random() % 16];
    std::size_t size = 0;
    // The size is tested before a paragraph is added, so a note ends at or somewhat above `bytes`.
    // It counts UTF-8 bytes, not characters, and leaves out the token paragraph below.
    while (size < bytes) {
      std::string paragraph;
      const bool zh = random() % 10 < 3;
      for (int w = 0; w < 40; ++w) paragraph += zh ? chinese[random() % 10] : std::string(english[random() % 16]) + " ";
      // About one paragraph in a hundred gets a planted word, in the language of that paragraph,
      // which keeps these words rare beside the common ones.
      if (random() % 100 == 0) paragraph += zh ? "量子计算" : " harbor";
      size += paragraph.size();
      note.paragraphs.push_back(std::move(paragraph));
    }
    // A word unique to each note: note 42 gets "zq00042".
    char token[32];
    std::snprintf(token, sizeof token, "zq%05zu", i);
    note.paragraphs.push_back(token);
    notes.push_back(std::move(note));
  }
  return notes;
}

// `count` corpus notes of about `bytes` each.
inline std::vector<Note> corpus(std::size_t count, std::size_t bytes) {
  // The named folder serves only the 10,000 by 5,000 corpus; one that yields fewer notes is passed
  // over for the steps below.
  if (const char* folder = std::getenv("QUILLET_BENCH_CORPUS"); folder != nullptr && count == 10'000 && bytes == 5'000) {
    auto notes = read_notes(folder, count);
    if (notes.size() == count) return notes;
  }
  // Other shapes carry their numbers in the folder name, such as
  // "quillet-bench-corpus-100000x1000", so corpora of different sizes never mix. The plain name is
  // the one the storage benchmark uses too.
  const fs::path folder = fs::temp_directory_path() / (count == 10'000 && bytes == 5'000
                                                           ? std::string("quillet-bench-corpus")
                                                           : "quillet-bench-corpus-" + std::to_string(count) + "x" +
                                                                 std::to_string(bytes));
  if (read_notes(folder, count).size() < count) {
    platform::SpawnOptions options;
    options.null_stdio = true;
    auto child = platform::spawn_process(
        "/usr/bin/python3", {QUILLET_CORPUS_SCRIPT, folder.string(), std::to_string(count), std::to_string(bytes)},
        options);
    // The exit status is not consulted: counting the notes again decides whether the script
    // succeeded.
    if (child) (void)platform::wait_process(*child);
  }
  auto notes = read_notes(folder, count);
  if (notes.size() == count) return notes;
  std::fprintf(stderr, "corpus script unavailable; synthesizing notes\n");
  return synthesized_notes(count, bytes);
}

// Empty text gives a paragraph without "content" rather than one holding an empty text node.
inline json::Value text_paragraph(const std::string& text) {
  json::Object node{{"type", "paragraph"}};
  if (!text.empty()) node.insert_or_assign("content", json::Array{json::Object{{"type", "text"}, {"text", text}}});
  return node;
}

inline json::Value file_node(const std::string& ref_id) {
  return json::Object{{"type", "file"}, {"attrs", json::Object{{"refId", ref_id}}}};
}

// Ends the program on failure, since figures from a half-built store would mean nothing.
inline void check(const tl::expected<void, std::string>& done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", what, done.error().c_str());
    std::abort();
  }
}

// File names attached to every tenth page, some holding a planted word.
inline const char* const kFileNames[] = {"harbor-survey.pdf", "数据库设计.docx", "Quarterly Report.xlsx", "notes.txt",
                                         "lattice-model.png"};

// A registered file reference for a path that need not exist (the bench does not touch files).
inline std::string add_file_ref(OpenStore& store, const std::string& path) {
  const std::string ref_id = quillet::storage::file_ref_id(path);
  auto insert = store.connection.prepare(
      "INSERT INTO file_refs (ref_id, path, path_key, name) VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING");
  // Must come before the binds: it aborts on a failed prepare, so `insert` holds a statement when
  // it is dereferenced.
  check(insert ? tl::expected<void, std::string>() : tl::unexpected(insert.error()), "prepare");
  (void)insert->bind(1, ref_id);
  (void)insert->bind(2, path);
  (void)insert->bind(3, quillet::storage::file_ref_key(path));
  (void)insert->bind(4, fs::path(path).filename().string());
  check(insert->run(), "file reference");
  return ref_id;
}

// Bytes of stored search text.
inline double search_text_bytes(OpenStore& store) {
  // SQLite's length() counts characters for text but bytes for a blob, hence the cast: "笔记" is 2
  // characters and 6 bytes. The sum over no rows is NULL, which becomes 0 below.
  auto text = store.connection.query_int64("SELECT sum(length(CAST(search_text AS BLOB))) FROM pages");
  return static_cast<double>(text ? text->value_or(0) : 0);
}

// A store of `notes` in a temporary folder (or the data root `at`); pages are "note-N".
struct SearchStore {
  explicit SearchStore(const std::vector<Note>& notes, const fs::path& at = {})
      : path(at.empty() ? root.path() : at), storage(quillet::storage::open_notes_database(path)) {
    if (storage.unavailable_text()) {
      std::fprintf(stderr, "storage unavailable: %s\n", storage.unavailable_text()->c_str());
      std::abort();
    }
    (void)storage.run([&](OpenStore& open) -> tl::expected<void, std::string> {
      // Skips the disk syncs while the many pages are saved one by one; FULL is set again after
      // the loop.
      check(open.connection.execute("PRAGMA synchronous = OFF"), "pragma");
      std::size_t with_files = 0;
      for (std::size_t i = 0; i < notes.size(); ++i) {
        json::Array blocks;
        for (const auto& paragraph : notes[i].paragraphs) blocks.push_back(text_paragraph(paragraph));
        // Pages 3, 13, 23 and so on get files, one to three each. Page 13 has 13 % 3 = 1, so two
        // files, with names 1 and 2 of the list. The page number in the path keeps references of
        // different pages apart.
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
      // Moves the write-ahead log into the database file and empties it, so measuring does not
      // start with the build's log.
      check(open.connection.execute("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
      std::fprintf(stderr, "search store: %zu pages, %zu with file references, %.1f MiB of search text\n",
                   notes.size(), with_files, search_text_bytes(open) / (1024.0 * 1024.0));
      return {};
    });
  }

  // Closes the store and opens it again, as the program does at start-up.
  void reopen() {
    // Assigning directly would open the new store while the old one still held the data root.
    close();
    storage = quillet::storage::open_notes_database(path);
  }
  // Lets another process open the data root.
  void close() { storage = Storage::lab_substitute(); }

  ::test_support::TempFolder root{"quillet-search-bench"};
  // Declaration order matters: `path` is initialized from `root` and `storage` from `path`, and
  // destruction in reverse lets go of the database before the temporary folder.
  fs::path path;
  Storage storage;
};

}  // namespace search_bench
