// The bodies of the page, settings, asset, search and note-link commands: after the router's
// argument reading, window gate and update guard, each runs its storage operation on the
// blocking pool, the guard's read permit held until the operation ends there.
#include "main/storage_commands.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "island/window_configure.hpp"
#include "main/command_call.hpp"
#include "records/page.hpp"
#include "storage/assets.hpp"
#include "storage/note_links.hpp"
#include "storage/reads.hpp"
#include "storage/search.hpp"
#include "storage/save.hpp"
#include "storage/settings_row.hpp"
#include "storage/storage.hpp"

namespace quillet::router {
namespace {

using storage::OpenStore;

template <class F>
Response run_storage(storage::Storage& storage, F& operation) {
  try {
    return answer(storage.run(operation));
  } catch (...) {
    return Response::error(std::string(storage::kStorageUnavailableText));
  }
}

// The storage call: the operation runs on the blocking pool under the storage mutex
// (unavailable text and log line as the storage rules say); an operation that throws answers
// "保存服务不可用". Registered with pool_command, the body is on the pool already and the
// router answers and gives the permit back there. Reached from the runtime instead, the
// operation goes to the pool as one closure with the permit and the resolver, and answers
// from there; a closure the pool drops leaves the call to its resolver.
template <class F>
asio::awaitable<Response> answer_from_pool(Call& call, F operation) {
  auto storage = call.app.try_state<storage::Storage>();
  if (!storage) co_return Response::error(std::string(storage::kStorageUnavailableText));
  if (call.runtime->blocking().running_in_this_thread()) co_return run_storage(*storage, operation);
  auto job = [storage = std::move(storage), permit = std::move(call.permit), resolver = std::move(call.invoke.resolver),
              operation = std::move(operation)]() mutable {
    Response response = run_storage(*storage, operation);
    permit.reset();
    resolver.respond(std::move(response));
  };
  call.permit.reset();
  asio::post(call.runtime->blocking(), std::move(job));
  co_return Response::deferred();  // the job answers the call
}

asio::awaitable<Response> storage_index(Call& call) {
  return answer_from_pool(call, [](OpenStore& store) { return storage::load_page_index(store); });
}

asio::awaitable<Response> storage_load(Call& call) {
  return answer_from_pool(call, [](OpenStore& store) { return storage::load_daily_pages(store); });
}

asio::awaitable<Response> storage_page(Call& call, std::string id) {
  return answer_from_pool(call, [id = std::move(id)](OpenStore& store) {
    return storage::load_page_with_state(store, id, "daily");
  });
}

asio::awaitable<Response> storage_save(Call& call, std::string request_id, Page page) {
  return answer_from_pool(call, [request_id = std::move(request_id), page = std::move(page)](OpenStore& store) {
    return storage::save_page(store, request_id, page);
  });
}

asio::awaitable<Response> storage_settings(Call& call, Settings settings) {
  // The island's placement wins over the page's: the page may hold an older one.
  const auto source = call.app.try_state<WindowPlacementSource>();
  auto placement = source && source->snapshot ? source->snapshot() : island::snapshot_motion_state(call.app);
  if (placement) settings.window = std::move(*placement);
  return answer_from_pool(call, [settings = std::move(settings)](OpenStore& store) {
    return storage::save_settings(store, settings);
  });
}

asio::awaitable<Response> note_search(Call& call, std::string query, bool archived, std::uint32_t offset) {
  return answer_from_pool(call, [query = std::move(query), archived, offset](OpenStore& store) {
    return storage::search_notes(store, query, archived, offset);
  });
}

asio::awaitable<Response> note_search_target(Call& call, std::string id, std::string state, std::uint64_t revision) {
  return answer_from_pool(call, [id = std::move(id), state = std::move(state), revision](OpenStore& store) {
    return storage::resolve_search_target(store, id, state, revision);
  });
}

asio::awaitable<Response> note_link_query(Call& call, std::string source, std::string query, bool archived,
                                          std::uint32_t offset, std::vector<Overlay> live) {
  return answer_from_pool(call, [source = std::move(source), query = std::move(query), archived, offset,
                                 live = std::move(live)](OpenStore& store) {
    return storage::note_link_query(store, source, query, archived, offset, live);
  });
}

asio::awaitable<Response> note_link_metadata(Call& call, std::vector<std::string> ids) {
  return answer_from_pool(call, [ids = std::move(ids)](OpenStore& store) { return storage::note_link_metadata(store, ids); });
}

asio::awaitable<Response> note_link_confirm(Call& call, Page page, std::string target, std::string block) {
  return answer_from_pool(call, [page = std::move(page), target = std::move(target), block = std::move(block)](
                                    OpenStore& store) { return storage::confirm_note_link(store, page, target, block); });
}

asio::awaitable<Response> note_link_create(Call& call, Page page, std::string target, std::string block,
                                           std::uint64_t base) {
  return answer_from_pool(call, [page = std::move(page), target = std::move(target), block = std::move(block),
                                 base](OpenStore& store) {
    return storage::create_note_link_target(store, page, target, block, base);
  });
}

// The asset bodies of the storage take the update guard themselves, after their own checks
// (and, for imports, after the image intake permit).
auto update_guard(const Call& call) {
  return [app = call.app] { return updates::guard_update_in_progress(app); };
}

std::shared_ptr<storage::Storage> storage_of(const Call& call) { return call.app.try_state<storage::Storage>(); }

// The request body as the import bodies take it; callers refuse an oversized one first, so
// that it is never copied.
std::string body_text(const Call& call) {
  const framework::Bytes* raw = call.raw_body();
  return raw == nullptr ? std::string() : std::string(raw->begin(), raw->end());
}

// An image body the import would refuse is answered before it is copied.
std::optional<Response> refused_image_body(const Call& call) {
  const framework::Bytes* raw = call.raw_body();
  if (raw == nullptr) return std::nullopt;
  auto checked = storage::check_image_import_request(true, raw->size());
  if (checked) return std::nullopt;
  return Response::error(std::move(checked.error()));
}

asio::awaitable<Response> storage_import(Call& call) {
  const auto storage = storage_of(call);
  if (!storage) co_return storage_unavailable();
  if (auto refused = refused_image_body(call)) co_return std::move(*refused);
  const framework::Bytes* raw = call.raw_body();
  auto import = storage::storage_import(*storage, call.runtime->blocking(), raw != nullptr, body_text(call),
                                        update_guard(call));
  const auto id = co_await std::move(import);
  co_return answer(id);
}

asio::awaitable<Response> image_import(Call& call) {
  const auto storage = storage_of(call);
  if (!storage) co_return storage_unavailable();
  if (auto refused = refused_image_body(call)) co_return std::move(*refused);
  const framework::Bytes* raw = call.raw_body();
  auto import = storage::image_import(*storage, call.runtime->blocking(), raw != nullptr, body_text(call),
                                      update_guard(call));
  const auto stored = co_await std::move(import);
  co_return answer(stored);
}

asio::awaitable<Response> storage_asset(Call& call, std::string id) {
  const auto storage = storage_of(call);
  if (!storage) co_return storage_unavailable();
  auto read = storage::storage_asset(*storage, call.runtime->blocking(), std::move(id), update_guard(call));
  const auto bytes = co_await std::move(read);
  co_return answer_bytes(bytes);
}

// The pages whose images the calling window sees; the router lets only the page windows call.
storage::ImageScope image_scope(std::string_view window) {
  if (window == "search") return storage::ImageScope::searchable_pages;
  if (window == "settings") return storage::ImageScope::archived_or_deleted_pages;
  return storage::ImageScope::every_page;
}

asio::awaitable<Response> storage_thumbnail(Call& call, std::string id, std::optional<std::uint32_t> pixel_width) {
  const auto storage = storage_of(call);
  if (!storage) co_return storage_unavailable();
  auto read = storage::storage_thumbnail(*storage, call.runtime->blocking(), image_scope(call.window()), std::move(id),
                                         pixel_width, update_guard(call));
  const auto png = co_await std::move(read);
  co_return answer_bytes(png);
}

const auto kStorage = std::to_array<Registration>({
    pool_command<"storage_index", &storage_index>(),
    pool_command<"storage_load", &storage_load>(),
    pool_command<"storage_page", &storage_page>(),
    pool_command<"storage_save", &storage_save>(),
    pool_command<"storage_settings", &storage_settings>(),
    command<"storage_import", &storage_import>(),
    command<"image_import", &image_import>(),
    command<"storage_asset", &storage_asset>(),
    command<"storage_thumbnail", &storage_thumbnail>(),
    pool_command<"note_search", &note_search>(),
    pool_command<"note_search_target", &note_search_target>(),
    pool_command<"note_link_query", &note_link_query>(),
    pool_command<"note_link_metadata", &note_link_metadata>(),
    pool_command<"note_link_confirm", &note_link_confirm>(),
    pool_command<"note_link_create", &note_link_create>(),
});

}  // namespace

std::span<const Registration> storage_registrations() { return kStorage; }

}  // namespace quillet::router
