// Our text reader against nlohmann-json over a corpus of valid and invalid documents, hand-made,
// generated and mutated: the same documents are accepted, and they hold the same values.
//
// Deliberate differences, excluded or checked apart:
//  - nesting: we refuse a 128th level; nlohmann has no limit;
//  - a leading UTF-8 byte order mark: nlohmann skips it, we refuse it ("expected value");
//  - "-0": we hold the double -0.0, nlohmann the integer 0;
//  - a NUL byte after the value: nlohmann takes it as the end of the input, we refuse it
//    ("trailing characters");
//  - duplicate keys: both keep the later value (checked, not a difference).
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/codec.hpp"

namespace {

using Nlohmann = nlohmann::json;

// Same value, with "-0" (double -0.0 against integer 0) allowed.
bool same(const ::json::Value& ours, const Nlohmann& theirs, std::string& why) {
  using K = ::json::Value::Kind;
  // Each check has the form `match || (why = ..., false)`: the comma expression runs only on a
  // mismatch, noting the reason and yielding false.
  switch (ours.kind()) {
    case K::null: return theirs.is_null() || (why = "null", false);
    case K::boolean: return (theirs.is_boolean() && theirs.get<bool>() == ours.as_bool()) || (why = "bool", false);
    case K::unsigned_integer:
      return (theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == ours.as_u64()) || (why = "u64", false);
    case K::negative_integer:
      // nlohmann's is_number_integer() is true for unsigned numbers too, so those must be ruled
      // out to be sure that both sides hold a negative integer.
      return (theirs.is_number_integer() && !theirs.is_number_unsigned() && theirs.get<std::int64_t>() == ours.as_i64()) ||
             (why = "i64", false);
    case K::floating: {
      const double d = ours.as_f64();
      // Only the text "-0" needs this. For "-0.0" nlohmann holds a float as well, and the
      // comparison below passes because -0.0 == 0.0.
      if (d == 0 && std::signbit(d) && theirs.is_number_integer() && theirs.get<std::int64_t>() == 0) return true;
      return (theirs.is_number_float() && theirs.get<double>() == d) || (why = "f64 " + std::to_string(d), false);
    }
    case K::string:
      return (theirs.is_string() && theirs.get_ref<const std::string&>() == ours.as_string()) || (why = "string", false);
    case K::array: {
      // Equal sizes are settled first, so the loop below can index both arrays with one counter.
      if (!theirs.is_array() || theirs.size() != ours.as_array().size()) return why = "array", false;
      for (std::size_t i = 0; i < theirs.size(); ++i)
        if (!same(ours.as_array()[i], theirs[i], why)) return false;
      return true;
    }
    case K::object: {
      if (!theirs.is_object() || theirs.size() != ours.as_object().size()) return why = "object", false;
      auto it = theirs.begin();  // std::map: also ascending byte order
      // Both sides are walked in step. The size check above keeps `it` from passing the end, and
      // equal key order lets a differing key show at once.
      for (const auto& [k, v] : ours.as_object()) {
        if (it.key() != k) return why = "key " + k, false;
        if (!same(v, it.value(), why)) return false;
        ++it;
      }
      return true;
    }
  }
  // Every case above returns, so this is reached only for a kind outside the enumerators.
  return false;
}

// Bracket depth outside strings (enough to spot documents past our limit); -1 when a NUL byte
// stands outside a string.
int depth_of(std::string_view text) {
  int depth = 0, max = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in `\"` does not end the string and a bracket
      // after it is not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\0') {
      return -1;
    } else if (c == '[' || c == '{') {
      // Records the deepest level reached: "[[],[]]" gives 2. Surplus closing brackets can take
      // depth below zero but never max, so -1 is left to mean a NUL byte.
      max = std::max(max, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return max;
}

// An excluded document keeps ok at true, so callers may test ok alone; `checked` tells them
// whether anything was compared.
struct Result {
  bool checked = false;  // false: a deliberate difference, not compared
  bool ok = true;
  std::string detail;
};

// Runs one document through both parsers in three stages: same verdict, same value, and a written
// form that both read back to that value. The first stage that fails sets ok and detail.
Result compare(std::string_view doc) {
  Result r;
  const int depth = depth_of(doc);
  if (depth > ::json::max_depth || depth < 0) return r;
  if (doc.substr(0, 3) == "\xef\xbb\xbf") return r;
  r.checked = true;
  auto ours = ::json::parse(doc);
  // The last argument turns exceptions off: a syntax error gives a discarded value instead.
  const Nlohmann theirs = Nlohmann::parse(doc.begin(), doc.end(), nullptr, false);
  const bool they_accept = !theirs.is_discarded();
  if (ours.has_value() != they_accept) {
    r.ok = false;
    r.detail = ours ? "only we accept" : "only nlohmann accepts; ours: " + ours.error();
    return r;
  }
  // Both refused the document, which is agreement, and there is no value to compare further.
  if (!ours) return r;
  if (!same(*ours, theirs, r.detail)) {
    r.ok = false;
    return r;
  }
  // Our written form is read back by both to the same value.
  const std::string written = ::json::to_text(*ours);
  auto again = ::json::parse(written);
  // Three demands: our text parses, gives an equal value, and writes to the same bytes a second
  // time.
  if (!again || !(*again == *ours) || written != ::json::to_text(*again)) {
    r.ok = false;
    r.detail = "write/read not stable: " + written;
    return r;
  }
  // A second reader is needed here, because a writer mistake that our own reader undoes would pass
  // the round trip above.
  const Nlohmann theirs_again = Nlohmann::parse(written, nullptr, false);
  if (theirs_again.is_discarded() || !same(*ours, theirs_again, r.detail)) {
    r.ok = false;
    r.detail = "nlohmann reads our text differently: " + written;
  }
  return r;
}

const std::vector<std::string>& hand_corpus() {
  // Documents with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL. The last literal is split in two because a hex escape takes all hex digits that follow:
  // unsplit, the "1" would become part of "\xbf".
  static const std::vector<std::string> docs = {
      "null", "true", "false", "0", "-0", "1", "-1", "0.5", "-0.0", "1e2", "1E-2", "1e+2", "123456789012345678901234567890",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "1.7976931348623157e308", "5e-324", "4.9e-324", "2.2250738585072014e-308", "0.1", "3.141592653589793",
      "1e-400", "-1e-400", "1e400", "-1e400", "1e309", "9007199254740993", "0.30000000000000004",
      R"("")", R"("abc")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u4e2d\ud83d\ude00")",
      R"("\uD834\uDD1E")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", R"("\u12")",
      R"("\u12g4")", R"("\x")", "\"\x01\"", "\"\x1f\"", "\"\x7f\"", "\"\xc3\xa9\"", "\"\xff\"", "\"\xc3\"",
      "\"\xe4\xb8\"", "\"\xf0\x9f\x98\"", "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
      "\"\xf8\x88\x80\x80\x80\"", "\"\xef\xbf\xbf\"", "[]", "{}", "[[]]", "[{}]", "{\"a\":[]}", "[1,2,3]",
      "[1,]", "[,1]", "[1 2]", "[", "]", "{", "}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}", "{1:2}",
      "{\"a\":1 \"b\":2}", R"({"b":1,"a":2,"b":3})", R"({"":0,"\u0000":1,"\u00e9":2,"z":3})", " [ 1 , 2 ] ",
      "\t\r\n null \t\r\n", "nul", "nulll", "True", "NaN", "Infinity", "-Infinity", "+1", ".5", "5.", "01",
      "-01", "00", "1e", "1e+", "1.e1", "0x10", "1 2", "[] []", "\"a\" \"b\"", "'a'", "[1,2", "{\"a\":1",
      "\"unterminated", "/* c */ 1", "1 // c", "\f1", "\v1", std::string("\0", 1), std::string("[1]\0", 4),
      "\xef\xbb\xbf" "1",
  };
  return docs;
}

// A random document: nested containers, numbers of every form, strings with escapes and UTF-8.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string s;
    value(s, 0);
    return s;
  }

 private:
  // Uniform over 0 to n - 1; n must be at least 1. The literal counts passed for the tables below
  // must match their lengths.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void ws(std::string& s) {
    // Three of the seven entries are empty, so about three gaps in seven have no whitespace.
    static const char* kinds[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    s += kinds[pick(7)];
  }

  void number(std::string& s) {
    switch (pick(8)) {
      case 0: s += std::to_string(pick(10)); break;
      // The default bounds run from 0 to the type's maximum, so this case stays within the signed
      // range while the next one also goes above it.
      case 1: s += std::to_string(std::uniform_int_distribution<std::int64_t>()(rng_)); break;
      case 2: s += std::to_string(std::uniform_int_distribution<std::uint64_t>()(rng_)); break;
      case 3: s += "-" + std::to_string(pick(1000)) + "." + std::to_string(pick(100000)); break;
      // Exponents reach 399 either way, past the range of a double at both ends, so "99e+399" and
      // "99e-399" put overflow and underflow to the comparison.
      case 4: s += std::to_string(pick(100)) + "e" + (pick(2) ? "-" : "+") + std::to_string(pick(400)); break;
      case 5: s += std::to_string(pick(10)) + "." + std::to_string(pick(1000)) + "E" + std::to_string(pick(30)); break;
      case 6: s += "-0"; break;
      default: {
        char buf[32];
        const double d = std::uniform_real_distribution<double>(-1e20, 1e20)(rng_);
        // 17 significant digits are enough to identify a double. The longest form, such as
        // "-1.2345678901234567e+19", has 23 characters and fits the buffer.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        s += buf;
      }
    }
  }

  void string(std::string& s) {
    // Each piece is a whole escape or a whole UTF-8 sequence, so joined in any order they form a
    // valid string. Doubled backslashes put the escape itself into the document, not the character
    // it stands for.
    static const char* pieces[] = {"a", "Z", " ", "\\\"", "\\\\", "\\/", "\\b", "\\n", "\\t", "\\u0041", "\\u00e9",
                                   "\\uD83D\\uDE00", "\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80", "/",
                                   "\\u0000", "\\u001F", "\\uffff", "'"};
    s += '"';
    const int n = pick(12);
    for (int i = 0; i < n; ++i) s += pieces[pick(20)];
    s += '"';
  }

  void value(std::string& s, int depth) {
    // Kinds 0 to 4 are scalars. From depth 7 on only these are drawn, which ends the recursion and
    // keeps nesting at seven containers, well below the reader's limit.
    const int kind = depth > 6 ? pick(5) : pick(8);
    ws(s);
    switch (kind) {
      case 0: s += "null"; break;
      case 1: s += pick(2) ? "true" : "false"; break;
      case 2: number(s); break;
      case 3:
      case 4: string(s); break;
      case 5:
      case 6: {
        s += '[';
        // Zero to four elements, so empty arrays occur too; the ws() before the bracket can then
        // give "[ ]".
        const int n = pick(5);
        for (int i = 0; i < n; ++i) {
          if (i) s += ',';
          value(s, depth + 1);
        }
        ws(s);
        s += ']';
        break;
      }
      default: {
        s += '{';
        const int n = pick(5);
        for (int i = 0; i < n; ++i) {
          if (i) s += ',';
          ws(s);
          // One key in four is the same text, so objects with repeated keys turn up and test that
          // the later value wins.
          if (pick(4) == 0) s += "\"dup\"";
          else string(s);
          ws(s);
          s += ':';
          value(s, depth + 1);
        }
        ws(s);
        s += '}';
      }
    }
    ws(s);
  }

  std::mt19937 rng_;
};

// Takes its own copy and makes one to three single-byte edits, each a replacement, an insertion or
// a deletion. An edit may split an escape or a UTF-8 sequence.
std::string mutate(std::string s, std::mt19937& rng) {
  static const char bytes[] = "{}[]\",:\\0123456789.eE+-tfnul \n\x01\x80\xc3\xff";
  const int edits = 1 + static_cast<int>(rng() % 3);
  // Deletions can empty the text, and the modulo by its size below would then divide by zero.
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const std::size_t at = rng() % s.size();
    // The -1 leaves out the literal's terminating NUL, so no edit writes a NUL byte.
    const char b = bytes[rng() % (sizeof bytes - 1)];
    switch (rng() % 3) {
      case 0: s[at] = b; break;
      case 1: s.insert(at, 1, b); break;
      default: s.erase(at, 1);
    }
  }
  return s;
}

TEST(Differential, HandCorpus) {
  int checked = 0;
  for (const auto& doc : hand_corpus()) {
    const Result r = compare(doc);
    checked += r.checked;
    EXPECT_TRUE(r.ok) << "document: " << doc << " — " << r.detail;
  }
  // Guards the exclusions in compare(): if they grew to skip most of the corpus, the loop would
  // still pass but this would fail.
  EXPECT_GT(checked, 100);
}

TEST(Differential, GeneratedAndMutatedDocuments) {
  // Fixed seeds repeat the run. The standard leaves the distributions' algorithms open, so another
  // standard library may generate other documents.
  Generator gen(20240601);
  std::mt19937 rng(7);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string doc = gen.document();
    const Result r = compare(doc);
    // Stops at the first mismatch, unlike the hand corpus, where one run lists them all.
    ASSERT_TRUE(r.ok) << "document: " << doc << " — " << r.detail;
    for (int m = 0; m < 8; ++m) {
      const std::string bad = mutate(doc, rng);
      const Result rm = compare(bad);
      ASSERT_TRUE(rm.ok) << "document: " << bad << " — " << rm.detail;
      // Counts only compared documents, out of 3000 * 8 = 24000 mutations.
      if (rm.checked) (::json::parse(bad) ? accepted : refused)++;
    }
  }
  // The mutations give both kinds of document in numbers.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 10000);
}

TEST(Differential, DeliberateDifferences) {
  // 128 nested arrays are one level more than our reader takes.
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_FALSE(::json::parse(deep));
  EXPECT_FALSE(Nlohmann::parse(deep, nullptr, false).is_discarded());
  EXPECT_FALSE(::json::parse("\xef\xbb\xbf{}"));
  EXPECT_FALSE(Nlohmann::parse("\xef\xbb\xbf{}", nullptr, false).is_discarded());
  const std::string nul("[1]\0", 4);
  // The NUL is the fourth byte, hence column 4.
  EXPECT_EQ(::json::parse(nul).error(), "trailing characters at line 1 column 4");
  EXPECT_FALSE(Nlohmann::parse(nul, nullptr, false).is_discarded());
  auto minus_zero = ::json::parse("-0");
  ASSERT_TRUE(minus_zero && minus_zero->is_f64());
  EXPECT_TRUE(Nlohmann::parse("-0").is_number_integer());
  // Duplicates: both keep the later value.
  EXPECT_EQ(Nlohmann::parse(R"({"a":1,"a":2})")["a"], 2);
  EXPECT_EQ(::json::parse(R"({"a":1,"a":2})")->find("a")->as_u64(), 2u);
}

}  // namespace
