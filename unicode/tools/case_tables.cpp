// Writes the case and white-space tables of the table-backed Unicode functions from the ICU the
// build machine has, so that a build without ICU lower-cases exactly like the one with it. A host
// program of the build: `unicode_case_tables OUT.cpp`.
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Range {
  UChar32 first;
  UChar32 last;
};

std::vector<Range> ranges_of(UProperty property) {
  std::vector<Range> out;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (!u_hasBinaryProperty(c, property)) continue;
    if (!out.empty() && out.back().last == c - 1) {
      out.back().last = c;
    } else {
      out.push_back({c, c});
    }
  }
  return out;
}

void write_ranges(std::ofstream& out, const char* name, const std::vector<Range>& ranges) {
  out << "extern const Range " << name << "[] = {\n";
  for (const Range& r : ranges) out << "    {0x" << std::hex << r.first << ", 0x" << r.last << std::dec << "},\n";
  out << "};\nextern const std::size_t " << name << "_size = " << ranges.size() << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: unicode_case_tables OUT.cpp\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::trunc);
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char version_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, version_text);
  out << "// Made by unicode_case_tables from ICU " << U_ICU_VERSION << " (Unicode " << version_text
      << "); not edited by hand.\n"
      << "#include \"case_table_data.hpp\"\n\n"
      << "namespace quillet::unicode::data {\n\n"
      << "extern const char kUnicodeVersion[] = \"" << version_text << "\";\n\n";

  // The full lower-case mapping of each character on its own in the root locale; capital sigma's
  // context is handled by the reader.
  out << "extern const Lower kLower[] = {\n";
  std::size_t count = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    UChar in[2];
    int32_t in_length = 0;
    U16_APPEND_UNSAFE(in, in_length, c);
    UChar lowered[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lowered, 16, in, in_length, "", &status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "u_strToLower failed for U+%04X\n", static_cast<unsigned>(c));
      return 1;
    }
    std::vector<UChar32> mapped;
    for (int32_t i = 0; i < length;) {
      UChar32 m;
      U16_NEXT(lowered, i, length, m);
      mapped.push_back(m);
    }
    if (mapped.size() == 1 && mapped[0] == c) continue;
    if (mapped.size() > 3) {
      std::fprintf(stderr, "U+%04X lower-cases to more than 3 characters\n", static_cast<unsigned>(c));
      return 1;
    }
    out << "    {0x" << std::hex << c << ", {";
    for (std::size_t i = 0; i < 3; ++i) out << (i ? ", " : "") << "0x" << (i < mapped.size() ? mapped[i] : 0);
    out << std::dec << "}, " << mapped.size() << "},\n";
    ++count;
  }
  out << "};\nextern const std::size_t kLower_size = " << count << ";\n\n";

  write_ranges(out, "kCased", ranges_of(UCHAR_CASED));
  write_ranges(out, "kCaseIgnorable", ranges_of(UCHAR_CASE_IGNORABLE));
  write_ranges(out, "kWhiteSpace", ranges_of(UCHAR_WHITE_SPACE));
  out << "}  // namespace quillet::unicode::data\n";
  out.close();
  u_cleanup();
  return out ? 0 : 1;
}
