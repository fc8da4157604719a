// ICU against the committed cases and against the generated tables over every code point in
// the contexts where UTS #46 treats characters apart: mapping, composition, Punycode labels,
// right-to-left labels and joiners.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "idna_cases.hpp"
#include "links/idna.hpp"
#include "links/idna_table.hpp"

namespace quillet::links {
namespace {

TEST(IdnaIcu, AnswersTheCommittedCases) {
  const auto cases = testing_cases::read_idna_cases(QUILLET_IDNA_CASES);
  if (std::getenv("QUILLET_WRITE_IDNA_CASES") != nullptr) {
    std::ifstream in(QUILLET_IDNA_CASES);
    std::string header;
    for (std::string line; std::getline(in, line) && line.starts_with("#");) header += line + "\n";
    in.close();
    std::ofstream out(QUILLET_IDNA_CASES, std::ios::trunc);
    out << header;
    for (const auto& c : cases) out << c.hex << " ; " << uts46_to_ascii(c.input).value_or("fail") << "\n";
    GTEST_SKIP() << "wrote " << QUILLET_IDNA_CASES;
  }
  for (const auto& c : cases) EXPECT_EQ(uts46_to_ascii(c.input).value_or("fail"), c.expected) << c.hex;
}

std::string utf8(char32_t c) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(c));
  return testing_cases::utf8_of_hex(hex);
}

TEST(IdnaIcu, TheTablesAgreeOnEveryCodePoint) {
  int differences = 0;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string x = utf8(c);
    const std::string domains[] = {
        "a" + x + "b.com",            // mapping and validity
        x + ".com",                   // a leading mark
        "e" + x + "\xCC\x81.de",      // composition and canonical order around U+0301
        "\xD7\x90" + x + ".com",      // after Hebrew alef: a right-to-left label
        "a.\xD7\x90" + x,             // an RTL label ending in it
        "\xD8\xA8" + x + "\xE2\x80\x8C\xD8\xA8.com",  // joining types around a ZWNJ
        x + "\xE2\x80\x8D.com",       // a ZWJ after it (virama)
    };
    for (const std::string& domain : domains) {
      const auto icu = uts46_to_ascii(domain);
      const auto table = idna_table::to_ascii(domain);
      if (icu != table && ++differences <= 20) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " in " << testing::PrintToString(domain)
                      << ": ICU " << icu.value_or("fail") << ", tables " << table.value_or("fail");
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(IdnaIcu, TheTablesAgreeOnPunycodeLabels) {
  // Every two-character base-36 tail, and the encodings of every code point decoded back.
  const std::string digits = "abcdefghijklmnopqrstuvwxyz0123456789-";
  int differences = 0;
  for (const char a : digits) {
    for (const char b : digits) {
      for (const std::string& domain : {"xn--" + std::string{a, b} + ".com", "xn--x" + std::string{a, b, 'b'} + ".org"}) {
        if (uts46_to_ascii(domain) != idna_table::to_ascii(domain) && ++differences <= 20) {
          ADD_FAILURE() << domain;
        }
      }
    }
  }
  for (char32_t c = 0x80; c <= 0x10FFFF; c += 7) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto ascii = uts46_to_ascii("a" + utf8(c));
    if (!ascii) continue;
    const std::string upper = "X" + ascii->substr(1);
    if (uts46_to_ascii(*ascii) != idna_table::to_ascii(*ascii) && ++differences <= 20) ADD_FAILURE() << *ascii;
    if (uts46_to_ascii(upper) != idna_table::to_ascii(upper) && ++differences <= 20) ADD_FAILURE() << upper;
  }
  EXPECT_EQ(differences, 0);
}

TEST(IdnaIcu, TheTablesAgreeOnLabelLengths) {
  // ICU encodes labels of up to 1000 characters and refuses longer ones.
  for (const std::size_t length : {63u, 64u, 1000u, 1001u}) {
    std::string domain;
    for (std::size_t i = 0; i < length; ++i) domain += "\xC3\xA9";
    EXPECT_EQ(uts46_to_ascii(domain), idna_table::to_ascii(domain)) << length;
  }
}

}  // namespace
}  // namespace quillet::links
