// The agent's blocking storage bodies over the storage call's locked part.
#include "agent_live/storage_bodies.hpp"

#include <utility>

#include "base/try.hpp"
#include "json/codec.hpp"
#include "storage/agent_assets.hpp"
#include "storage/agent_query.hpp"
#include "storage/files.hpp"

namespace quillet::agent_live {

// A missing page is a success holding an empty optional; the error side is for storage that cannot
// be used or a read that failed.
tl::expected<std::optional<AgentDocument>, std::string> read_agent_document_blocking(storage::Storage& storage,
                                                                                     std::string_view page_id,
                                                                                     bool deleted) {
  return storage.run(
      [&](storage::OpenStore& store) { return storage::read_page_for_agent(store, page_id, deleted); });
}

tl::expected<PageCandidateList, std::string> query_agent_pages_blocking(storage::Storage& storage,
                                                                        std::string_view query, std::string_view scope,
                                                                        std::uint32_t offset, std::uint32_t limit,
                                                                        const std::vector<Overlay>& live) {
  // The arguments are captured by reference, which works because run hands back the query's result
  // before this function returns.
  return storage.run([&](storage::OpenStore& store) {
    return storage::query_agent_pages(store, query, scope, offset, limit, live);
  });
}

tl::expected<json::Object, std::string> export_agent_image_blocking(storage::Storage& storage,
                                                                    std::string_view asset_id) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<json::Object, std::string> {
    // A failed export leaves the callback here with its text, before any part of the object is
    // built.
    auto image = QUILLET_TRY(storage::export_asset_for_agent(store, asset_id));
    // Member by member: g++ 12 with sanitizers warns falsely on an initializer list here.
    json::Object copy;
    copy.insert_or_assign("bytes", image.bytes);
    copy.insert_or_assign("height", static_cast<std::uint64_t>(image.height));
    copy.insert_or_assign("mime", image.mime);
    copy.insert_or_assign("path", image.path);
    copy.insert_or_assign("width", static_cast<std::uint64_t>(image.width));
    return copy;
  });
}

// Takes the array by value and edits it in place. The caller's own array is not touched unless it
// was moved in, and when a lookup fails the partly edited array is dropped, so no half-described
// list gets out.
tl::expected<json::Array, std::string> describe_agent_attachments_blocking(storage::Storage& storage,
                                                                           json::Array items) {
  return storage.run([&](storage::OpenStore& store) -> tl::expected<json::Array, std::string> {
    for (json::Value& item : items) {
      json::Object* object = item.if_object();
      // Text, numbers and other non-objects are skipped and keep their position in the array.
      if (object == nullptr) continue;
      const json::Value* ref = object->find("refId");
      const std::string* ref_id = ref == nullptr ? nullptr : ref->if_string();
      // A missing refId and one that is not a string, such as 5, are treated alike: the item is
      // left alone and is no error.
      if (ref_id == nullptr) continue;
      // ref_id points into the item, so its last use comes before the object is changed below.
      auto info = QUILLET_TRY(storage::read_file_ref(store, *ref_id));
      json::Object file;
      file.insert_or_assign("available", info.available);
      file.insert_or_assign("name", info.name);
      file.insert_or_assign("path", info.path);
      // The id is taken from the lookup's result, not copied from the item.
      file.insert_or_assign("refId", info.ref_id);
      file.insert_or_assign("type", "file");
      // Replaces a "file" member the page sent, so the item describes the file as the storage
      // knows it now.
      object->insert_or_assign("file", std::move(file));
    }
    // items is captured by reference and is not a local of the callback, so without the explicit
    // move the whole array would be copied.
    return std::move(items);
  });
}

}  // namespace quillet::agent_live
