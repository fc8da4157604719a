// Prepared statements kept for the life of one connection, by SQL text. Preparing costs about
// as much as running the small statements of a save, so the frequent ones are prepared once.
// A checked-out statement is reset (bindings cleared, read cursor closed) when its handle goes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/sqlite.hpp"

namespace quillet::storage::sql {

class StatementCache {
  struct Entry {
    Statement statement;
    bool in_use = false;
  };

 public:
  class Handle {
   public:
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    Statement& operator*() { return *statement_; }
    Statement* operator->() { return statement_; }

   private:
    friend class StatementCache;
    Handle(Entry* entry, std::unique_ptr<Statement> owned);
    Entry* entry_ = nullptr;
    std::unique_ptr<Statement> owned_;  // a second use of a text already checked out
    Statement* statement_ = nullptr;
  };

  // The statement for `sql` on `connection`, which must be the one connection this cache serves.
  tl::expected<Handle, std::string> prepare(Connection& connection, std::string_view sql);

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace quillet::storage::sql
