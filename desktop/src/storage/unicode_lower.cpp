// Lower-casing and its SQL function; the system half is in unicode_case_*.cpp.
#include "storage/unicode_lower.hpp"

#include <sqlite3.h>

#include <climits>
#include <cstdint>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "storage/unicode_case.hpp"

namespace quillet::storage {

namespace {

// Lower-cases UTF-8 text for C++ callers and for SQL through the same back end, so both get the
// same mapping. Each entry point validates its input before lower_into; unicode_lower returns
// failures as an error value, while the SQL function turns them into a statement error.
constexpr const char* kInvalidUtf8 = "unicode_lower: argument is not valid UTF-8";
constexpr const char* kNotText = "unicode_lower: argument must be text";

// Appends the lower-cased text to out; text is valid UTF-8 and fits in int32.
bool lower_into(std::string_view text, std::string& out) { return detail::append_unicode_lower(text, out); }

void sql_unicode_lower(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // The type is checked before the text is read, because sqlite3_value_text would convert numbers
  // and blobs instead of refusing them.
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(context, kNotText, -1);
    return;
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  // Asked for after the text, so that the count belongs to the UTF-8 form just fetched.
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
  // The back end appends, so the previous row's text must go; clearing normally keeps the capacity
  // for reuse.
  buffer.clear();
  if (!lower_into(text, buffer) || buffer.size() > static_cast<std::size_t>(INT_MAX)) {
    sqlite3_result_error(context, "unicode_lower: case mapping failed", -1);
    return;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because the next call on this
  // thread overwrites the buffer.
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

// SQLite functions belong to one connection, so each connection that uses unicode_lower needs this
// call.
tl::expected<void, std::string> register_unicode_lower(sql::Connection& connection) {
  const int rc = sqlite3_create_function_v2(connection.handle(), "unicode_lower", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            &sql_unicode_lower, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return base::fail(connection.error_text());
  return {};
}

}  // namespace quillet::storage
