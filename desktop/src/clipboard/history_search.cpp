// ASCII-folded literal search (the text folded eight bytes at a time, then memmem) and its SQL
// function.
#include "clipboard/history_search.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <sqlite3.h>

#include "base/try.hpp"

namespace quillet::clipboard_history {

namespace {

constexpr std::array<std::uint8_t, 256> kFold = [] {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  return table;
}();

// ASCII upper case to lower case, eight bytes at a time.
void fold_ascii(std::string_view text, std::string& out) {
  out.resize(text.size());
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t seven = word & ~kHigh;
    const std::uint64_t above_z = seven + kOnes * (0x7F - 'Z');
    const std::uint64_t from_a = seven + kOnes * (0x80 - 'A');
    const std::uint64_t upper = ~word & (from_a ^ above_z) & kHigh;
    word |= upper >> 2;
    std::memcpy(out.data() + i, &word, 8);
  }
  for (; i < text.size(); ++i) out[i] = static_cast<char>(kFold[static_cast<std::uint8_t>(text[i])]);
}

std::string_view argument_text(sqlite3_value* value) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  return data == nullptr ? std::string_view() : std::string_view(data, static_cast<std::size_t>(size));
}

void sql_history_contains(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_int(context, history_text_contains(argument_text(argv[0]), argument_text(argv[1])) ? 1 : 0);
}

}  // namespace

bool history_text_contains(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  if (text.size() < query.size()) return false;
  std::string needle(query);
  bool letters = false;
  for (char& c : needle) {
    letters = letters || (kFold[static_cast<std::uint8_t>(c)] >= 'a' && kFold[static_cast<std::uint8_t>(c)] <= 'z');
    c = static_cast<char>(kFold[static_cast<std::uint8_t>(c)]);
  }
  // Without a letter in the query, folding the text cannot change the answer.
  std::string_view hay = text;
  thread_local std::string folded;
  if (letters) {
    fold_ascii(text, folded);
    hay = folded;
  }
  std::size_t from = 0;
  while (from + needle.size() <= hay.size()) {
    const void* found = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    if (found == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - hay.data());
    // instr() only tries matches at the start of a character.
    if ((static_cast<std::uint8_t>(text[at]) & 0xC0) != 0x80) return true;
    from = at + 1;
  }
  return false;
}

tl::expected<void, std::string> register_history_contains(storage::sql::Connection& connection) {
  const int rc = sqlite3_create_function_v2(connection.handle(), kHistoryContainsFunction.data(), 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            &sql_history_contains, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return base::fail(connection.error_text());
  return {};
}

}  // namespace quillet::clipboard_history
