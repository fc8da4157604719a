// Clipboard history benchmarks. Listing and text search over a history of 5,000 entries made
// from the shared corpus (notes of about 5 KB, mixed English and Chinese), as the clipboard
// window asks for them: every entry, and filtered by a planted word, a Chinese word, a common
// word and an absent one; p50 and p90 of single calls; and opening that history again (its
// checks, the list table's among them). Then the text of one RTF file of corpus
// notes through our converter, beside Debian's `unrtf --text` on the same file (a process per
// run, so its start is measured too: an empty document shows that part alone).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clipboard/derived.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/store.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/testing/models.hpp"
#include "storage/open_store.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace ch = quillet::clipboard_history;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEntries = 5'000;
constexpr int kRuns = 41;

std::vector<std::string> corpus_texts(std::size_t count) {
  const fs::path folder = fs::temp_directory_path() / "quillet-bench-corpus";
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  if (files.size() < count) {
    platform::SpawnOptions options;
    options.null_stdio = true;
    auto child = platform::spawn_process("/usr/bin/python3", {QUILLET_CORPUS_SCRIPT, folder.string(), "10000"}, options);
    if (child) (void)platform::wait_process(*child);
    files.clear();
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.path().extension() == ".md") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> texts;
  for (const auto& file : files) {
    if (texts.size() == count) break;
    if (auto text = platform::read_file(file)) texts.push_back(std::move(*text));
  }
  return texts;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
void report(const char* name, F&& once) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    once();
    times.push_back(millis(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  std::printf("%-44s p50 %8.2f ms   p90 %8.2f ms\n", name, times[kRuns / 2], times[kRuns * 9 / 10]);
}

void list_benchmarks(const std::vector<std::string>& texts) {
  ::test_support::TempFolder dir("quillet-clipboard-bench");
  quillet::storage::OpenStore store;
  store.data_root = dir.path();
  auto& db = *ch::open_clipboard_history(store).value();
  (void)ch::set_history_limit(db, 5000, std::nullopt);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::string& text = texts[i % texts.size()];
    const ch::FormatList formats = {{"CF_UNICODETEXT", ch::utf8_to_utf16le(text) + std::string(2, '\0')}};
    auto id = ch::record_clipboard_capture(db, formats, {text, "text", {}, {}, {}}, 1);
    if (!id) {
      std::fprintf(stderr, "capture failed: %s\n", id.error().c_str());
      return;
    }
  }
  std::printf("%zu captures of corpus notes: %.0f ms (%.2f ms each)\n", kEntries, millis(Clock::now() - start),
              millis(Clock::now() - start) / kEntries);
  std::size_t rows = 0;
  const auto list = [&](std::string_view query) {
    auto listed = ch::list_history_entries(db, query, 5000);
    rows = listed ? listed->entries.size() : 0;
  };
  report("list every entry (5,000 rows)", [&] { list(""); });
  for (const auto* query : {"harbor", "量子", "the", "absent-word-xyz"}) {
    list(query);
    const std::string name = std::string("search \"") + query + "\" (" + std::to_string(rows) + " rows)";
    report(name.c_str(), [&] { list(query); });
  }
  report("list the first 50 entries", [&] { (void)ch::list_history_entries(db, "", 50); });
  report("list every entry, again", [&] { list(""); });
  report("open the history again (checks)", [&] {
    quillet::storage::OpenStore again;
    again.data_root = dir.path();
    if (!ch::open_clipboard_history(again)) std::fprintf(stderr, "open failed\n");
  });
  // The statements alone, stepped without making entries: what SQLite's part costs.
  for (const auto* sql : {"SELECT entry_id, preview, copied_at, used_at, sort_order, kind, files, width, height"
                          " FROM entry_list ORDER BY sort_order DESC LIMIT 5000",
                          "SELECT id, sort_order FROM entries ORDER BY sort_order DESC LIMIT 5000",
                          "SELECT id, files, height FROM entries ORDER BY sort_order DESC LIMIT 5000",
                          "SELECT id, substr(text, 1, 240), files FROM entries ORDER BY sort_order DESC LIMIT 5000",
                          "SELECT id FROM entries WHERE instr(lower(text), lower('harbor')) > 0"
                          " ORDER BY sort_order DESC LIMIT 5000"}) {
    auto prepared = db.prepare(sql);
    if (!prepared) continue;
    auto statement = std::move(*prepared);
    const std::string name = std::string("plain: ") + std::string_view(sql).substr(0, 32).data();
    report(std::string(name.substr(0, 39)).c_str(), [&] {
      statement.reset();
      while (statement.step().value_or(false)) {
      }
    });
  }
}

// One RTF document of corpus notes: a bold title per note, paragraphs, \uN for non-ASCII.
std::string rtf_of(const std::vector<std::string>& texts, std::size_t notes) {
  std::string out =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset0 Calibri;}"
      "{\\f1\\fnil\\fcharset134 SimSun;}}{\\colortbl;\\red0\\green0\\blue0;\\red31\\green73\\blue125;}\r\n"
      "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9\r\n";
  for (std::size_t n = 0; n < notes; ++n) {
    const std::u16string units = ch::utf8_to_utf16(texts[n % texts.size()]);
    bool first_line = true;
    out += "{\\b\\cf2 ";
    for (const char16_t unit : units) {
      if (unit == u'\n') {
        out += first_line ? "}\\par\r\n" : "\\par\r\n";
        first_line = false;
      } else if (unit == u'\\' || unit == u'{' || unit == u'}') {
        out += '\\';
        out += static_cast<char>(unit);
      } else if (unit < 0x80) {
        out += static_cast<char>(unit);
      } else {
        out += "\\f1\\u" + std::to_string(static_cast<std::int16_t>(unit)) + "?\\f0 ";
      }
    }
    if (first_line) out += "}";
    out += "\\par\r\n";
  }
  out += "}";
  return out;
}

void rtf_benchmarks(const std::vector<std::string>& texts) {
  ::test_support::TempFolder dir("quillet-rtf-bench");
  const std::string rtf = rtf_of(texts, 150);
  const fs::path file = dir.path() / "notes.rtf";
  const fs::path empty = dir.path() / "empty.rtf";
  std::ofstream(file, std::ios::binary) << rtf;
  std::ofstream(empty, std::ios::binary) << "{\\rtf1 }";
  const ch::FormatList formats = {{"Rich Text Format", rtf}};
  const auto text = ch::rtf_to_plain_text(formats);
  if (!text) {
    std::fprintf(stderr, "conversion failed: %s\n", text.error().c_str());
    return;
  }
  std::printf("RTF file of %.2f MiB, %.2f MiB of text\n", rtf.size() / 1048576.0, text->size() / 1048576.0);
  report("RTF to text, our converter", [&] { (void)ch::rtf_to_plain_text(formats); });
  // A copy with a long font table and much 8-bit text: its cost grows with the file, not with
  // fonts times bytes.
  const auto font_heavy = [](int fonts, std::size_t bytes) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
    for (int i = 0; i < fonts; ++i) out += "{\\f" + std::to_string(i) + "\\fcharset204 Face" + std::to_string(i) + ";}";
    out += "}\\f" + std::to_string(fonts - 1) + " ";
    out.append(bytes, '\xC0');
    return ch::FormatList{{"Rich Text Format", out + "}"}};
  };
  const auto many_fonts = font_heavy(20'000, 1'000);
  const auto fonts_and_bytes = font_heavy(2'000, 400'000);
  report("RTF, 20,000 fonts", [&] { (void)ch::rtf_to_plain_text(many_fonts); });
  report("RTF, 2,000 fonts and 400 KB of 8-bit text", [&] { (void)ch::rtf_to_plain_text(fonts_and_bytes); });
  const fs::path unrtf = "/usr/bin/unrtf";
  if (!fs::exists(unrtf)) {
    std::printf("unrtf not installed (Debian package unrtf): no comparison\n");
    return;
  }
  const auto run = [&](const fs::path& input) {
    platform::SpawnOptions options;
    options.null_stdio = true;
    auto child = platform::spawn_process(unrtf, {"--text", input.string()}, options);
    if (child) (void)platform::wait_process(*child);
  };
  report("RTF to text, unrtf --text (a process)", [&] { run(file); });
  report("unrtf --text on an empty document", [&] { run(empty); });
}

}  // namespace

int main() {
  // Code page 0 of a text or an RTF font is the system's, which the models answer here.
  platform::install_models();
  const auto texts = corpus_texts(kEntries);
  if (texts.size() < 100) {
    std::fprintf(stderr, "corpus unavailable\n");
    return 1;
  }
  list_benchmarks(texts);
  rtf_benchmarks(texts);
  return 0;
}
