// JSON reader and writer throughput on a ~1 MiB page document (nested paragraphs, headings,
// lists, text with marks, mixed English and Chinese), beside nlohmann-json on the same input.
//   json_parse_value    our text reader to a free value (what a stored document and an
//                       argument body go through)
//   json_read_records   our streaming text reader straight into typed node records
//   nlohmann_parse      nlohmann::json::parse (DOM)
//   json_write_value / json_write_records / nlohmann_dump
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace {

// attrs stays a free value because its shape depends on the mark: a link carries an href, while
// bold and italic have no attrs at all.
struct Mark {
  std::string type;
  std::optional<json::Value> attrs;
};
// Found by argument-dependent lookup through Tag<Mark>, so it has to stay in the same namespace as
// Mark. The same goes for the two forms below.
inline auto json_form(json::Tag<Mark>) {
  return json::record<Mark>("Mark", json::member("type", &Mark::type), json::member("attrs", &Mark::attrs).or_default());
}

// One type for blocks and text alike, which makes it recursive: content is a vector of Node,
// allowed while Node is still incomplete.
struct Node {
  std::string type;
  std::optional<json::Value> attrs;
  std::optional<std::vector<Node>> content;
  std::optional<std::string> text;
  std::optional<std::vector<Mark>> marks;
};
// Only type is in every node. Text nodes have text and perhaps marks, blocks have attrs and
// content, so the other four members may be absent.
inline auto json_form(json::Tag<Node>) {
  return json::record<Node>("Node", json::member("type", &Node::type), json::member("attrs", &Node::attrs).or_default(),
                            json::member("content", &Node::content).or_default(),
                            json::member("text", &Node::text).or_default(),
                            json::member("marks", &Node::marks).or_default());
}

struct Page {
  std::string page_id;
  std::uint32_t schema_version = 0;
  std::uint64_t revision = 0;
  std::string title;
  Node document;
};
// No member has a default here, so the text built by page_text has to carry all five.
inline auto json_form(json::Tag<Page>) {
  return json::record<Page>("Page", json::member("pageId", &Page::page_id),
                            json::member("schemaVersion", &Page::schema_version),
                            json::member("revision", &Page::revision), json::member("title", &Page::title),
                            json::member("document", &Page::document));
}

// Both word lists hold 24 entries, and sentence() picks with a fixed % 24. A shorter list would be
// read past its end, and words added to a longer one would never be picked.
const char* const kEnglish[] = {"the",    "system", "river",  "garden", "coffee",  "market", "letter", "engine",
                                "signal", "window", "search", "query",  "thread",  "buffer", "index",  "vector",
                                "quickly", "gently", "build",  "write",  "measure", "journey", "memory", "record"};
const char* const kChinese[] = {"我们", "今天",   "数据库", "笔记", "搜索", "中文", "文本",   "系统",
                                "时间", "问题",   "工作",   "学习", "研究", "方法", "计算机", "网络",
                                "城市", "图书馆", "咖啡",   "花园", "重要", "简单", "开始",   "记录"};

// About three sentences in ten are Chinese, with 6 to 17 words and no spaces between them. The
// multi-byte text gives the readers and writers more than plain ASCII to handle.
std::string sentence(std::mt19937& rng) {
  std::string s;
  const bool chinese = rng() % 10 < 3;
  const int words = 6 + static_cast<int>(rng() % 12);
  for (int i = 0; i < words; ++i) {
    if (chinese) {
      s += kChinese[rng() % 24];
    } else {
      if (i) s += ' ';
      s += kEnglish[rng() % 24];
    }
  }
  s += chinese ? "。" : ". ";
  // One sentence in twenty gets quotes and a tab, which JSON must escape, so the slower path for
  // escapes is measured too.
  if (rng() % 20 == 0) s += "\"quoted\"\t";
  return s;
}

// A third of the text nodes have marks: always bold or italic, and in a quarter of those cases a
// link as well.
json::Value text_node(std::mt19937& rng) {
  json::Value t;
  t["type"] = "text";
  t["text"] = sentence(rng);
  if (rng() % 3 == 0) {
    json::Array marks;
    json::Value bold;
    bold["type"] = rng() % 2 ? "bold" : "italic";
    marks.push_back(bold);
    if (rng() % 4 == 0) {
      json::Value link;
      link["type"] = "link";
      link["attrs"]["href"] = "https://example.com/notes/" + std::to_string(rng() % 100000);
      marks.push_back(link);
    }
    t["marks"] = json::Value(std::move(marks));
  }
  return t;
}

// Of ten kinds, 0 to 5 are paragraphs, 6 and 7 headings, 8 a bullet list and 9 a task list. The
// order of the rng calls decides the document, so a draw added anywhere changes everything after
// it.
json::Value block(std::mt19937& rng, int id) {
  json::Value b;
  json::Array content;
  const int kind = static_cast<int>(rng() % 10);
  if (kind < 6) {
    b["type"] = "paragraph";
    for (int i = 1 + static_cast<int>(rng() % 4); i > 0; --i) content.push_back(text_node(rng));
  } else if (kind < 8) {
    b["type"] = "heading";
    b["attrs"]["level"] = 1 + rng() % 3;
    content.push_back(text_node(rng));
  } else {
    b["type"] = kind == 8 ? "bulletList" : "taskList";
    // A list has 2 to 4 items, each holding a paragraph that holds one text node. These give the
    // document its deepest nesting.
    for (int i = 2 + static_cast<int>(rng() % 3); i > 0; --i) {
      json::Value item;
      item["type"] = kind == 8 ? "listItem" : "taskItem";
      if (kind == 9) item["attrs"]["checked"] = rng() % 2 == 0;
      json::Value para;
      para["type"] = "paragraph";
      para["content"] = json::Value(json::Array{text_node(rng)});
      item["content"] = json::Value(json::Array{para});
      content.push_back(item);
    }
  }
  // Added to whatever attrs the block already has, so a heading keeps its level beside the id.
  b["attrs"]["id"] = "b" + std::to_string(id);
  b["content"] = json::Value(std::move(content));
  return b;
}

// Built on the first call and shared by all the benchmarks. Each of them calls it before its timed
// loop, so the building is never measured.
const std::string& page_text() {
  static const std::string text = [] {
    // The standard fixes the sequence of mt19937 for a given seed, so each run measures the same
    // document.
    std::mt19937 rng(20261221);
    json::Array blocks;
    json::Value doc;
    doc["type"] = "doc";
    std::string probe;
    // Measuring the size means writing the whole document, so it's done only at every 64th block.
    // The loop ends at the first such check that finds 1 MiB or more, and may overshoot by up to
    // 64 blocks.
    for (int id = 0; probe.size() < (1u << 20); ++id) {
      blocks.push_back(block(rng, id));
      if (id % 64 == 0) {
        // A copy, because blocks keeps growing. Only the final assignment after the loop may move
        // it.
        doc["content"] = json::Value(blocks);
        probe = json::to_text(doc);
      }
    }
    doc["content"] = json::Value(std::move(blocks));
    json::Value page;
    // Only the title and document are read back from this value. The id, version and revision are
    // spelled out again in the text below, so a change has to be made in both places.
    page["pageId"] = "bench-page";
    page["schemaVersion"] = 1;
    page["revision"] = 42;
    page["title"] = "基准 benchmark page";
    page["document"] = std::move(doc);
    // Declaration order, as the program writes a page.
    std::string out = "{\"pageId\":\"bench-page\",\"schemaVersion\":1,\"revision\":42,\"title\":";
    // Goes through the writer for its quotes and escapes, which the fixed parts around it don't
    // need.
    json::write_string(out, page.find("title")->as_string());
    out += ",\"document\":";
    json::write_value(out, *page.find("document"));
    out += "}";
    return out;
  }();
  return text;
}

void json_parse_value(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    auto v = json::parse(text);
    // A failed parse would be quick and look like a good figure, so it marks the benchmark as
    // failed instead.
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  // Lets the library report bytes per second, which makes readers and writers comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void json_read_records(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    // Builds the typed nodes without a free value for the whole page in between; only attrs still
    // become free values. Freeing the result falls inside the timed loop, as it does for the other
    // two readers.
    auto p = json::read_text<Page>(text);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_parse(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    // Needs no check of its own: by default nlohmann reports bad input by throwing.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void json_write_value(benchmark::State& state) {
  // Parsed once before the loop, so only the writing is timed.
  const auto v = json::parse(page_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    // Room for the whole page up front, so the time isn't spent on growing the string.
    out.reserve(page_text().size());
    json::write_value(out, *v);
    // The length really written, which need not equal that of the source text.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void json_write_records(benchmark::State& state) {
  const auto p = json::read_text<Page>(page_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    out.reserve(page_text().size());
    json::write(out, *p);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void nlohmann_dump(benchmark::State& state) {
  const auto v = nlohmann::json::parse(page_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    // dump() returns a string of its own, so unlike the two writers above it gets no reserved
    // space. Its objects keep their keys sorted, so the members come out in another order than in
    // the source.
    std::string out = v.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(json_parse_value)->Unit(benchmark::kMillisecond);
BENCHMARK(json_read_records)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(json_write_value)->Unit(benchmark::kMillisecond);
BENCHMARK(json_write_records)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_dump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
