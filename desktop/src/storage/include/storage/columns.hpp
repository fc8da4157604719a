// Typed column reads for the storage's queries, one column or a row at a time: a column of the
// wrong type, or an integer that does not fit the field it fills, ends the query with a text
// naming the column, rather than a silent conversion. Also the text of a single-row query that
// found no row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "base/try.hpp"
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
  if (row.column_type(index) != sql::ColumnType::text) return base::fail(invalid_column_type_text(row, index, name));
  return row.column_text_view(index);
}

inline tl::expected<std::int64_t, std::string> int64_column(const sql::Statement& row, int index,
                                                            std::string_view name) {
  if (row.column_type(index) != sql::ColumnType::integer) return base::fail(invalid_column_type_text(row, index, name));
  return row.column_int64(index);
}

// An integer column that must fit the unsigned type T.
template <class T>
tl::expected<T, std::string> unsigned_column(const sql::Statement& row, int index, std::string_view name) {
  const std::int64_t value = QUILLET_TRY(int64_column(row, index, name));
  if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) {
    return base::fail("Integer " + std::to_string(value) + " out of range at index " + std::to_string(index));
  }
  return static_cast<T>(value);
}

// One column read as T: std::string_view (valid until the row moves on) or std::string from a
// text column, std::int64_t from an integer column, another unsigned integer type from an
// integer column whose value fits it.
template <class T>
tl::expected<T, std::string> column_as(const sql::Statement& row, int index, std::string_view name) {
  if constexpr (std::is_same_v<T, std::string_view>) {
    return text_column(row, index, name);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(QUILLET_TRY(text_column(row, index, name)));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return int64_column(row, index, name);
  } else {
    static_assert(std::is_unsigned_v<T> && !std::is_same_v<T, bool>, "no column reads as this type");
    return unsigned_column<T>(row, index, name);
  }
}

// Columns first, first + 1, … of the current row as Ts, one name each for the error texts.
// Read in order; the first column that does not read as its type answers its text.
template <class... Ts>
tl::expected<std::tuple<Ts...>, std::string> read_row(const sql::Statement& row,
                                                      const std::array<std::string_view, sizeof...(Ts)>& names,
                                                      int first = 0) {
  std::optional<std::string> error;
  const auto read = [&]<class T>(std::size_t i) -> T {
    if (error) return T{};
    auto value = column_as<T>(row, first + static_cast<int>(i), names[i]);
    if (!value) {
      error = std::move(value.error());
      return T{};
    }
    return std::move(*value);
  };
  // A braced list runs its elements in order.
  auto values = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<Ts...>{read.template operator()<Ts>(I)...};
  }(std::index_sequence_for<Ts...>{});
  if (error) return base::fail(std::move(*error));
  return values;
}

}  // namespace quillet::storage
