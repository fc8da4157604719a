// The compact writer: string escapes, integer and double layout, and the free-value walk.
#include "json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0 = as is, otherwise the letter after the backslash ('u' for \u00xx).
constexpr auto kEscape = [] {
  struct Table {
    char c[256];
  } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c[0x08] = 'b';
  t.c[0x09] = 't';
  t.c[0x0a] = 'n';
  t.c[0x0c] = 'f';
  t.c[0x0d] = 'r';
  t.c[0x22] = '"';
  t.c[0x5c] = '\\';
  return t;
}();

// Writes the finite, non-zero or zero double d in the layout of the writer.
void append_double(std::string& out, double d) {
  if (d == 0) {
    out.append(std::signbit(d) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: "d.ddde[+-]xx".
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  int length = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  int exp10 = 0;
  if (p < end) {
    ++p;  // 'e'
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    while (p < end) exp10 = exp10 * 10 + (*p++ - '0');
    if (neg) exp10 = -exp10;
  }
  // The value is 0.d1d2...dn * 10^kk.
  const int kk = exp10 + 1;
  if (kk >= length && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(kk - length), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(length - kk));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(length));
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(length - 1));
    }
    out.push_back('e');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    const char e = kEscape.c[static_cast<unsigned char>(*p)];
    if (e == 0) {
      ++p;
      continue;
    }
    out.append(run, p);
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(buf, 6);
    } else {
      const char buf[2] = {'\\', e};
      out.append(buf, 2);
    }
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  append_double(out, d);
}

std::string format_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s;
  append_double(s, d);
  return s;
}

namespace {

void write_scalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      out.append("null");
      break;
    case Value::Kind::boolean:
      out.append(v.as_bool() ? "true" : "false");
      break;
    case Value::Kind::unsigned_integer:
      write_u64(out, v.as_u64());
      break;
    case Value::Kind::negative_integer:
      write_i64(out, v.as_i64());
      break;
    case Value::Kind::floating:
      write_double(out, v.as_f64());
      break;
    case Value::Kind::string:
      write_string(out, v.as_string());
      break;
    case Value::Kind::array:
    case Value::Kind::object:
      break;
  }
}

}  // namespace

void write_value(std::string& out, const Value& root) {
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  std::vector<Frame> stack;
  const Value* cur = &root;
  for (;;) {
    // Write cur, descending into the first element of a non-empty container.
    if (const Array* a = cur->if_array()) {
      if (a->empty()) {
        out.append("[]");
      } else {
        out.push_back('[');
        stack.push_back({cur, 0});
        cur = &a->front();
        continue;
      }
    } else if (const Object* o = cur->if_object()) {
      if (o->empty()) {
        out.append("{}");
      } else {
        out.push_back('{');
        const Member& m = o->members().front();
        write_string(out, m.first);
        out.push_back(':');
        stack.push_back({cur, 0});
        cur = &m.second;
        continue;
      }
    } else {
      write_scalar(out, *cur);
    }
    // Move to the next sibling, closing finished containers.
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      ++f.index;
      if (const Array* a = f.container->if_array()) {
        if (f.index < a->size()) {
          out.push_back(',');
          cur = &(*a)[f.index];
          break;
        }
        out.push_back(']');
      } else {
        const auto& members = f.container->as_object().members();
        if (f.index < members.size()) {
          out.push_back(',');
          write_string(out, members[f.index].first);
          out.push_back(':');
          cur = &members[f.index].second;
          break;
        }
        out.push_back('}');
      }
      stack.pop_back();
    }
  }
}

}  // namespace json
