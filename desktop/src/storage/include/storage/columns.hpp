// Typed column reads for the storage's queries: a column of the wrong type, or an integer that
// does not fit the field it fills, ends the query with a text naming the column, rather than a
// silent conversion. Also the text of a single-row query that found no row.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/sqlite.hpp"

namespace quillet::storage {

inline constexpr std::string_view kNoRowsText = "Query returned no rows";

inline std::string_view column_type_name(sql::ColumnType type) {
  switch (type) {
    case sql::ColumnType::integer: return "Integer";
    case sql::ColumnType::real: return "Real";
    case sql::ColumnType::text: return "Text";
    case sql::ColumnType::blob: return "Blob";
    case sql::ColumnType::null: return "Null";
  }
  return "Null";
}

inline std::string invalid_column_type_text(const sql::Statement& row, int index, std::string_view name) {
  return "Invalid column type " + std::string(column_type_name(row.column_type(index))) +
         " at index: " + std::to_string(index) + ", name: " + std::string(name);
}

// The column as text; valid until the row moves on.
inline tl::expected<std::string_view, std::string> text_column(const sql::Statement& row, int index,
                                                               std::string_view name) {
  if (row.column_type(index) != sql::ColumnType::text) {
    return tl::make_unexpected(invalid_column_type_text(row, index, name));
  }
  return row.column_text_view(index);
}

inline tl::expected<std::int64_t, std::string> int64_column(const sql::Statement& row, int index,
                                                            std::string_view name) {
  if (row.column_type(index) != sql::ColumnType::integer) {
    return tl::make_unexpected(invalid_column_type_text(row, index, name));
  }
  return row.column_int64(index);
}

// An integer column that must fit the unsigned type T.
template <class T>
tl::expected<T, std::string> unsigned_column(const sql::Statement& row, int index, std::string_view name) {
  auto value = int64_column(row, index, name);
  if (!value) return tl::make_unexpected(value.error());
  if (*value < 0 || static_cast<std::uint64_t>(*value) > std::numeric_limits<T>::max()) {
    return tl::make_unexpected("Integer " + std::to_string(*value) + " out of range at index " +
                               std::to_string(index));
  }
  return static_cast<T>(*value);
}

}  // namespace quillet::storage
