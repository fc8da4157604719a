// ASCII-folded literal search (candidates by their first and last byte, sixteen at a time) and
// its SQL function.
#include "clipboard/history_search.hpp"

#include <array>
#include <cstdint>
#include <sqlite3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/try.hpp"

namespace quillet::clipboard_history {

namespace {

constexpr std::array<std::uint8_t, 256> kFold = [] {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  return table;
}();

// Whether the folded needle is at `at` of the text (not inside a character, as instr() has it).
bool matches_at(const std::uint8_t* text, std::size_t at, std::string_view needle) {
  if ((text[at] & 0xC0) == 0x80) return false;
  for (std::size_t k = 0; k < needle.size(); ++k) {
    if (kFold[text[at + k]] != static_cast<std::uint8_t>(needle[k])) return false;
  }
  return true;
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
  const std::size_t m = query.size();
  if (text.size() < m) return false;
  std::string needle(query);
  for (char& c : needle) c = static_cast<char>(kFold[static_cast<std::uint8_t>(c)]);
  const auto* hay = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto first = static_cast<std::uint8_t>(needle.front());
  const auto last = static_cast<std::uint8_t>(needle.back());
  // A letter of the needle matches either case: compared with bit 5 set on the text's side,
  // which lets a few other bytes through to the full comparison too.
  const auto case_bit = [](std::uint8_t c) -> std::uint8_t { return c >= 'a' && c <= 'z' ? 0x20 : 0x00; };
  std::size_t at = 0;
#if defined(__SSE2__)
  // Candidates where the first and the last byte match, sixteen positions at a time.
  const __m128i first_v = _mm_set1_epi8(static_cast<char>(first));
  const __m128i last_v = _mm_set1_epi8(static_cast<char>(last));
  const __m128i first_bit = _mm_set1_epi8(static_cast<char>(case_bit(first)));
  const __m128i last_bit = _mm_set1_epi8(static_cast<char>(case_bit(last)));
  for (; at + m - 1 + 16 <= text.size(); at += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + at + m - 1));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, first_bit), first_v),
                                       _mm_cmpeq_epi8(_mm_or_si128(tail, last_bit), last_v));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(both)); bits != 0; bits &= bits - 1) {
      if (matches_at(hay, at + static_cast<std::size_t>(__builtin_ctz(bits)), needle)) return true;
    }
  }
#endif
  for (; at + m <= text.size(); ++at) {
    if ((hay[at] | case_bit(first)) == first && matches_at(hay, at, needle)) return true;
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
