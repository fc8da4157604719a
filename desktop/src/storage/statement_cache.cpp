// The per-connection statement cache.
#include "storage/statement_cache.hpp"

#include <utility>

#include "base/try.hpp"

namespace quillet::storage::sql {

// Lends prepared statements out through handles, keeping one per SQL text for reuse. prepare()
// marks the cached entry in_use and points the handle at it; if that entry is already lent, it
// compiles another statement, which the handle owns and destroys. A handle's end resets its
// statement and frees the entry, so a handle must not outlive the cache it borrows from.
StatementCache::Handle::Handle(Entry* entry, std::unique_ptr<Statement> owned)
    : entry_(entry), owned_(std::move(owned)) {
  statement_ = owned_ ? owned_.get() : &entry_->statement;
}

StatementCache::Handle::Handle(Handle&& other) noexcept
    : entry_(std::exchange(other.entry_, nullptr)),
      owned_(std::move(other.owned_)),
      statement_(std::exchange(other.statement_, nullptr)) {}

StatementCache::Handle::~Handle() {
  if (statement_ == nullptr) return;
  statement_->reset();
  if (!owned_ && entry_ != nullptr) entry_->in_use = false;
}

tl::expected<StatementCache::Handle, std::string> StatementCache::prepare(Connection& connection,
                                                                           std::string_view sql) {
  auto found = entries_.find(sql);
  if (found != entries_.end() && found->second.in_use) {
    Statement statement = QUILLET_TRY(connection.prepare(sql));
    return Handle(nullptr, std::make_unique<Statement>(std::move(statement)));
  }
  // The entry is stored only after compiling succeeds, so failed SQL leaves nothing in the cache.
  if (found == entries_.end()) {
    Statement statement = QUILLET_TRY(connection.prepare(sql));
    found = entries_.emplace(std::string(sql), Entry{std::move(statement), false}).first;
  }
  found->second.in_use = true;
  return Handle(&found->second, nullptr);
}

}  // namespace quillet::storage::sql
