// Writes the tables of the table-backed UTS #46 ToASCII from the ICU the build machine has, so
// that a build without ICU maps, normalizes and checks domains exactly like the one with it. A
// host program of the build: `idna_tables OUT.cpp`.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<UChar32> code_points(const icu::UnicodeString& s) {
  std::vector<UChar32> out;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    out.push_back(c);
    i += U16_LENGTH(c);
  }
  return out;
}

// Ranges of equal value, values other than `skip` only.
void write_ranges(std::ofstream& out, const char* name, const std::function<int(UChar32)>& value, int skip) {
  out << "extern const ValueRange " << name << "[] = {\n";
  std::size_t count = 0;
  UChar32 first = 0;
  int current = value(0);
  for (UChar32 c = 1; c <= 0x110000; ++c) {
    const int v = c <= 0x10FFFF ? value(c) : -1000;
    if (v == current) continue;
    if (current != skip) {
      out << "    {0x" << std::hex << first << ", 0x" << (c - 1) << std::dec << ", " << current << "},\n";
      ++count;
    }
    first = c;
    current = v;
  }
  out << "};\nextern const std::size_t " << name << "_size = " << count << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: idna_tables OUT.cpp\n");
    return 2;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* uts46 = icu::Normalizer2::getInstance(nullptr, "uts46", UNORM2_COMPOSE, status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "ICU has no UTS #46 data: %s\n", u_errorName(status));
    return 1;
  }
  std::ofstream out(argv[1], std::ios::trunc);
  out << "// Made by idna_tables from ICU " << U_ICU_VERSION << "; not edited by hand.\n"
      << "#include \"idna_table_data.hpp\"\n\n"
      << "namespace quillet::links::idna_table::data {\n\n";

  // Each character's full mapping under the UTS #46 data (decomposed; U+FFFD for disallowed
  // characters, nothing for ignored ones). Hangul syllables are decomposed by their formula.
  // Disallowed characters, mapped to U+FFFD, are most of the code space: they are ranges.
  const auto disallowed = [&](UChar32 c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xAC00 && c <= 0xD7A3)) return 0;
    icu::UnicodeString mapped;
    return uts46->getDecomposition(c, mapped) && mapped == icu::UnicodeString(static_cast<UChar>(0xFFFD)) ? 1 : 0;
  };
  write_ranges(out, "kDisallowed", disallowed, 0);
  std::vector<UChar32> pool;
  out << "extern const Mapping kMapping[] = {\n";
  std::size_t count = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xAC00 && c <= 0xD7A3) || disallowed(c)) continue;
    icu::UnicodeString mapped;
    if (!uts46->getDecomposition(c, mapped)) continue;
    const auto points = code_points(mapped);
    if (points.size() == 1 && points[0] == c) continue;
    out << "    {0x" << std::hex << c << std::dec << ", " << pool.size() << ", " << points.size() << "},\n";
    pool.insert(pool.end(), points.begin(), points.end());
    ++count;
  }
  out << "};\nextern const std::size_t kMapping_size = " << count << ";\n\n";
  out << "extern const char32_t kMappingPool[] = {\n";
  for (std::size_t i = 0; i < pool.size(); ++i) out << (i % 12 == 0 ? "    " : " ") << "0x" << std::hex << pool[i] << std::dec << "," << (i % 12 == 11 ? "\n" : "");
  out << "\n    0};\n\n";

  // The primary composites: canonical pairs that canonical composition joins.
  out << "extern const Composition kComposition[] = {\n";
  count = 0;
  std::vector<std::array<UChar32, 3>> pairs;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xAC00 && c <= 0xD7A3)) continue;
    icu::UnicodeString raw;
    if (!nfc->getRawDecomposition(c, raw)) continue;
    const auto points = code_points(raw);
    if (points.size() != 2 || nfc->composePair(points[0], points[1]) != c) continue;
    pairs.push_back({points[0], points[1], c});
  }
  std::sort(pairs.begin(), pairs.end());
  for (const auto& p : pairs) {
    out << "    {0x" << std::hex << p[0] << ", 0x" << p[1] << ", 0x" << p[2] << std::dec << "},\n";
  }
  out << "};\nextern const std::size_t kComposition_size = " << pairs.size() << ";\n\n";

  write_ranges(out, "kCombiningClass", [](UChar32 c) { return static_cast<int>(u_getCombiningClass(c)); }, 0);
  write_ranges(out, "kDirection", [](UChar32 c) { return static_cast<int>(u_charDirection(c)); }, -1);
  write_ranges(out, "kJoiningType",
               [](UChar32 c) { return static_cast<int>(u_getIntPropertyValue(c, UCHAR_JOINING_TYPE)); }, 0);
  write_ranges(out, "kMark", [](UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 ? 1 : 0; }, 0);
  out << "}  // namespace quillet::links::idna_table::data\n";
  out.close();
  u_cleanup();
  return out ? 0 : 1;
}
