// ICU-backed lower-casing and its SQL function.
#include "storage/unicode_lower.hpp"

#include <sqlite3.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>

#include "base/try.hpp"
#include "base/utf8.hpp"

namespace quillet::storage {

namespace {

constexpr const char* kInvalidUtf8 = "unicode_lower: argument is not valid UTF-8";
constexpr const char* kNotText = "unicode_lower: argument must be text";

// Appends the lower-cased text to out; text is valid UTF-8 and fits in int32.
bool lower_into(std::string_view text, std::string& out) {
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian special cases.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                            sink, nullptr, status);
  return U_SUCCESS(status);
}

void sql_unicode_lower(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(context, kNotText, -1);
    return;
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  if (data == nullptr && size != 0) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const std::string_view text(data == nullptr ? "" : data, static_cast<std::size_t>(size));
  if (!base::is_valid_utf8(text)) {
    sqlite3_result_error(context, kInvalidUtf8, -1);
    return;
  }
  // Search lower-cases every row per query; reuse one buffer per thread.
  thread_local std::string buffer;
  buffer.clear();
  if (!lower_into(text, buffer) || buffer.size() > static_cast<std::size_t>(INT_MAX)) {
    sqlite3_result_error(context, "unicode_lower: case mapping failed", -1);
    return;
  }
  sqlite3_result_text(context, buffer.data(), static_cast<int>(buffer.size()), SQLITE_TRANSIENT);
}

}  // namespace

tl::expected<std::string, std::string> unicode_lower(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX) || !base::is_valid_utf8(text)) {
    return base::fail(kInvalidUtf8);
  }
  std::string out;
  if (!lower_into(text, out)) return base::fail("unicode_lower: case mapping failed");
  return out;
}

tl::expected<void, std::string> register_unicode_lower(sql::Connection& connection) {
  const int rc = sqlite3_create_function_v2(connection.handle(), "unicode_lower", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            &sql_unicode_lower, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return base::fail(connection.error_text());
  return {};
}

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace quillet::storage
