// The open store: writer lock, connection, organization memory, prepared statements and the
// daily index, which every storage operation works on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/lock_file.hpp"
#include "storage/document.hpp"
#include "storage/organization_memory.hpp"
#include "storage/page_cache.hpp"
#include "storage/sqlite.hpp"
#include "storage/statement_cache.hpp"

namespace quillet::storage {

// The clipboard history's own database, opened on the first history operation and kept with
// the store: not opened, open (the connection) or failed (the text of that first attempt).
struct HistorySlot {
  std::optional<sql::Connection> connection;
  std::optional<std::string> failure;
};

// The row the last save through the store wrote, so that the next save of that page compares
// with it instead of reading the stored row back (its document's overflow pages made that
// query an eighth of a save). It answers only while the database's data version is the one
// read just after that save's commit: every commit since, by any connection, changes it.
struct LastSavedRow {
  bool held = false;
  std::uint32_t data_version = 0;
  std::string page_id;
  std::int64_t revision = 0;
  std::string title;
  std::string document_json;
  // The reference rows that save left the page: the ref tables hold exactly these ids.
  std::set<std::string> asset_ids;
  std::set<std::string> file_ref_ids;
};

struct OpenStore {
  // Held for the life of the store; keeps other processes (and second opens) off the root.
  platform::LockFile writer_lock;
  std::filesystem::path data_root;
  sql::Connection connection;
  OrganizationMemory organization;
  // While set, the appearance and icon library writes roll back just before their commit and
  // answer "injected write failure": a test switch, false when the store opens.
  bool injected_write_failure = false;
  // Statements prepared once on `connection`; declared after it, so finalized before it closes.
  sql::StatementCache statements;
  // The daily index in memory. It owns the connection's update hook (one per connection) and
  // is declared last, so it unhooks before the connection closes.
  PageIndexCache page_cache;
  HistorySlot clipboard_history;
  LastSavedRow last_saved;
  // The save's walk writes into these, which keep their room from one save to the next.
  PageDocumentFacts save_facts;
};

// The next page index read reads every daily page from the database again. Writes to `pages`
// through this connection are noted by the cache on its own; this is for anything else that
// changes what the index shows.
inline void invalidate_page_cache(OpenStore& store) { store.page_cache.invalidate(); }

}  // namespace quillet::storage
