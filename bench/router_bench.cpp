// The command router's overhead: a call through AppHandle::invoke (grants, routing, argument
// reading, gate, update guard, answer) beside calling the command's body directly, for a sync
// command (on the UI thread) and for `storage_page` (async, one corpus page of ~5 KB read
// through the storage call). The benchmarks run inside the application's UI thread, as the
// bridge's calls do.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "json/codec.hpp"
#include "main/command_call.hpp"
#include "commands/command_table.hpp"
#include "main/router.hpp"
#include "main/runtime.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "records/page.hpp"
#include "storage/reads.hpp"
#include "storage/save.hpp"
#include "storage/storage.hpp"
#include "support/temp_folder.hpp"
#include "updates/updates.hpp"

namespace {

namespace fs = std::filesystem;
using framework::Response;

constexpr std::string_view kOrigin = "http://127.0.0.1:4100";

// The first note of the shared corpus (generated when no corpus folder is at hand).
std::string corpus_note(const fs::path& scratch) {
  std::vector<fs::path> folders;
  if (const char* folder = std::getenv("QUILLET_BENCH_CORPUS")) folders.emplace_back(folder);
  folders.push_back(fs::temp_directory_path() / "quillet-bench-corpus");
  const fs::path own = scratch / "corpus";
  folders.push_back(own);
  platform::SpawnOptions options;
  options.null_stdio = true;
  if (auto child = platform::spawn_process("/usr/bin/python3", {QUILLET_CORPUS_SCRIPT, own.string(), "1"}, options)) {
    (void)platform::wait_process(*child);
  }
  for (const auto& folder : folders) {
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored)) continue;
    std::vector<fs::path> notes;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.path().extension() == ".md") notes.push_back(entry.path());
    }
    std::sort(notes.begin(), notes.end());
    if (notes.empty()) continue;
    if (auto text = platform::read_file(notes.front())) return *text;
  }
  std::fprintf(stderr, "corpus unavailable; synthesizing a note\n");
  std::string text = "# Harbor notes\n";
  for (int i = 0; i < 60; ++i) text += "The morning river carried 数据库 records past the silver bridge again.\n";
  return text;
}

// One paragraph per non-empty line; the first line's "# " is the title.
quillet::Page page_of(const std::string& markdown) {
  quillet::Page page{"bench-page", 1, 1, "Note", json::Value()};
  json::Array blocks;
  std::size_t at = 0;
  while (at < markdown.size()) {
    std::size_t end = markdown.find('\n', at);
    if (end == std::string::npos) end = markdown.size();
    std::string line = markdown.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line.starts_with("# ") && page.title == "Note") {
      page.title = line.substr(2);
      continue;
    }
    blocks.push_back(json::Object{{"type", "paragraph"},
                                  {"content", json::Array{json::Object{{"type", "text"}, {"text", line}}}}});
  }
  page.document = json::Object{{"type", "doc"}, {"content", std::move(blocks)}};
  return page;
}

struct Bench {
  ::test_support::TempFolder root{"quillet-router-bench"};
  std::shared_ptr<quillet::storage::Storage> storage;
  std::shared_ptr<quillet::updates::Updates> updates;
  std::shared_ptr<quillet::Runtime> runtime;
  std::optional<framework::App> app;
  std::size_t page_bytes = 0;
};

Bench* bench = nullptr;

framework::Invoke make_call(std::string_view name, const json::Value& args, framework::Responder responder) {
  framework::Invoke call;
  call.command = std::string(name);
  call.window = "main";
  call.origin = std::string(kOrigin);
  call.body = args;
  call.resolver = framework::Resolver(call.command, std::move(responder));
  return call;
}

// CPU time of the whole process (every thread) per call: the work a call costs, apart from
// the time its threads spend waiting to be woken.
class ProcessCpu {
 public:
  explicit ProcessCpu(benchmark::State& state) : state_(state), start_(now()) {}
  ~ProcessCpu() {
    const double per_call = (now() - start_) / static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
    state_.counters["process_cpu_ns"] = per_call;
  }

 private:
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  }
  benchmark::State& state_;
  double start_;
};

// A sync command through invoke; it answers before invoke returns (on the UI thread).
void sync_invoke(benchmark::State& state, std::string_view name) {
  const auto app = bench->app->handle();
  const json::Value args = json::Object{};
  for (auto _ : state) {
    Response answer;
    app.invoke(make_call(name, args, [&answer](Response r) { answer = std::move(r); }));
    benchmark::DoNotOptimize(answer);
  }
}

void BM_UpdateStatus_Invoke(benchmark::State& state) { sync_invoke(state, "update_status"); }
void BM_UpdateStatus_Body(benchmark::State& state) {
  for (auto _ : state) {
    Response answer = quillet::answer(quillet::updates::read_update_status("main", *bench->updates));
    benchmark::DoNotOptimize(answer);
  }
}

// A sync command of the main window whose body is still the placeholder: the router's own
// cost around a trivial body.
std::string_view placeholder_command(quillet::commands::Kind kind, bool guarded) {
  for (std::size_t i = 0; i < quillet::commands::kCommands.size(); ++i) {
    const auto& row = quillet::commands::kCommands[i];
    if (row.kind == kind && (row.guard != quillet::commands::Guard::none) == guarded &&
        (row.grants & quillet::commands::kMain) != 0 && row.admits("main") && row.arg_count() == 0 &&
        !row.raw_body && !quillet::router::handler_at(i).built) {
      return row.name;
    }
  }
  return {};
}

std::string_view no_op_sync_command() { return placeholder_command(quillet::commands::Kind::sync, false); }

void BM_NoOpSync_Invoke(benchmark::State& state) {
  const auto name = no_op_sync_command();
  if (name.empty()) return state.SkipWithError("every sync command is built");
  state.SetLabel(std::string(name));
  sync_invoke(state, name);
}
void BM_NoOpSync_Body(benchmark::State& state) {
  const auto name = no_op_sync_command();
  for (auto _ : state) {
    Response answer = Response::error(quillet::not_built_text(name));
    benchmark::DoNotOptimize(answer);
  }
}

void BM_StoragePage_Invoke(benchmark::State& state) {
  ProcessCpu cpu(state);
  const auto app = bench->app->handle();
  const json::Value args = json::Object{{"id", "bench-page"}};
  for (auto _ : state) {
    std::promise<Response> answer;
    auto done = answer.get_future();
    app.invoke(make_call("storage_page", args, [&answer](Response r) { answer.set_value(std::move(r)); }));
    Response r = done.get();
    if (r.kind != Response::Kind::json) state.SkipWithError(r.text.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// An async command whose body answers at once: the runtime's hand-over and back, for an
// unguarded and a guarded command.
void async_invoke(benchmark::State& state, std::string_view name) {
  if (name.empty()) return state.SkipWithError("no placeholder command left");
  state.SetLabel(std::string(name));
  ProcessCpu cpu(state);
  const auto app = bench->app->handle();
  const json::Value args = json::Object{};
  for (auto _ : state) {
    std::promise<Response> answer;
    auto done = answer.get_future();
    app.invoke(make_call(name, args, [&answer](Response r) { answer.set_value(std::move(r)); }));
    Response r = done.get();
    benchmark::DoNotOptimize(r);
  }
}
void BM_NoOpAsync_Invoke(benchmark::State& state) {
  async_invoke(state, placeholder_command(quillet::commands::Kind::async, false));
}
void BM_GuardedNoOpAsync_Invoke(benchmark::State& state) {
  async_invoke(state, placeholder_command(quillet::commands::Kind::async, true));
}

tl::expected<quillet::Page, std::string> read_page(quillet::storage::OpenStore& store) {
  return quillet::storage::load_page_with_state(store, "bench-page", "daily");
}

// The body's work on the calling thread: storage call without the pool, then the answer.
void BM_StoragePage_Body(benchmark::State& state) {
  ProcessCpu cpu(state);
  for (auto _ : state) {
    Response r = quillet::answer(bench->storage->run(&read_page));
    benchmark::DoNotOptimize(r);
  }
}

// The same work handed to the blocking pool and waited for, as the body does: the fair
// comparison for the call through invoke, which reaches the pool in one hand-over too.
void BM_StoragePage_BodyOnPool(benchmark::State& state) {
  ProcessCpu cpu(state);
  for (auto _ : state) {
    std::promise<Response> answer;
    auto done = answer.get_future();
    asio::post(bench->runtime->blocking(),
               [&answer] { answer.set_value(quillet::answer(bench->storage->run(&read_page))); });
    Response r = done.get();
    benchmark::DoNotOptimize(r);
  }
}

// One hand-over to a pool thread and back, with nothing to do: the price of a thread wake-up
// pair on this machine, which every async command pays at least once.
void BM_PoolRoundTrip(benchmark::State& state) {
  ProcessCpu cpu(state);
  for (auto _ : state) {
    std::promise<void> done;
    auto ready = done.get_future();
    asio::post(bench->runtime->blocking(), [&done] { done.set_value(); });
    ready.get();
  }
}

BENCHMARK(BM_PoolRoundTrip)->UseRealTime();
BENCHMARK(BM_NoOpSync_Body);
BENCHMARK(BM_NoOpSync_Invoke);
BENCHMARK(BM_UpdateStatus_Body);
BENCHMARK(BM_UpdateStatus_Invoke);
BENCHMARK(BM_NoOpAsync_Invoke)->UseRealTime();
BENCHMARK(BM_GuardedNoOpAsync_Invoke)->UseRealTime();
BENCHMARK(BM_StoragePage_Body);
BENCHMARK(BM_StoragePage_BodyOnPool)->UseRealTime();
BENCHMARK(BM_StoragePage_Invoke)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench b;
  bench = &b;
  b.storage = std::make_shared<quillet::storage::Storage>(quillet::storage::open_notes_database(b.root.path() / "root"));
  const quillet::Page page = page_of(corpus_note(b.root.path()));
  if (auto saved = b.storage->run([&](quillet::storage::OpenStore& s) { return quillet::storage::save_page(s, "r", page); });
      !saved) {
    std::fprintf(stderr, "cannot save the page: %s\n", saved.error().c_str());
    return 1;
  }
  b.page_bytes = json::to_json(page).size();
  b.updates = quillet::updates::load_update_state(b.root.path() / "root");
  // The program's own sizes (QUILLET_BENCH_WORKERS=W,B overrides them to compare).
  std::size_t workers = 2;
  std::size_t blocking = 4;
  if (const char* sizes = std::getenv("QUILLET_BENCH_WORKERS")) {
    if (std::sscanf(sizes, "%zu,%zu", &workers, &blocking) != 2) return 1;
  }
  b.runtime = std::make_shared<quillet::Runtime>(workers, blocking);

  auto authority = quillet::commands::build_permission_authority();
  if (!authority) return 1;
  framework::Context context;
  context.authority = std::make_shared<const framework::PermissionAuthority>(std::move(authority).value());
  auto built = framework::Builder(std::move(context))
                   .invoke_handler(&quillet::handle_invoke)
                   .setup([](const framework::AppHandle& app) -> tl::expected<void, std::string> {
                     std::fprintf(stderr, "storage_page document: %zu bytes of JSON\n", bench->page_bytes);
                     benchmark::RunSpecifiedBenchmarks();
                     app.exit(0);
                     return {};
                   })
                   .build();
  if (!built) return 1;
  b.app.emplace(std::move(built).value());
  const auto app = b.app->handle();
  app.set_app_origin(std::string(kOrigin));
  app.manage(b.storage);
  app.manage(b.updates);
  app.manage(b.runtime);
  const auto ran = b.app->run();
  b.runtime->stop();
  benchmark::Shutdown();
  return ran ? *ran : 1;
}
