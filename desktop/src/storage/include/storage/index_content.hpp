// The pages of the search index as read from the database: whole, or one page or the file
// names again, with the filter's signatures and the three orders kept in step.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/search_index.hpp"
#include "storage/sqlite.hpp"

namespace quillet::storage::detail {

// Every stored page of `connection`'s database; gives up with a failure once `stop` is set.
tl::expected<void, std::string> read_index_content(sql::Connection& connection, IndexContent& content,
                                                   const std::atomic<bool>* stop = nullptr);

// Reads the page again (gone when it is no longer stored). With `sort_later` the orders are
// left for `sort_orders`, as many changes at once are cheaper sorted together.
tl::expected<void, std::string> reload_page(sql::Connection& connection, IndexContent& content,
                                            const std::string& page_id, bool sort_later);
// Reads every page's file names again.
tl::expected<void, std::string> reload_all_files(sql::Connection& connection, IndexContent& content);
void sort_orders(IndexContent& content);

std::size_t content_memory_bytes(const IndexContent& content);

}  // namespace quillet::storage::detail
