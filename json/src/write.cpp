// The compact writer: the text sink, string escapes (many bytes at a time where none needs one),
// integer and double layout, and the free-value walk.
#include "json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Whether any of the eight bytes needs an escape: a control, '"' or '\\'. Exact as a yes/no.
bool needs_escape(std::uint64_t w) {
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  const std::uint64_t q = w ^ (kOnes * 0x22);
  const std::uint64_t b = w ^ (kOnes * 0x5c);
  const std::uint64_t quote = (q - kOnes) & ~q & kHighs;
  const std::uint64_t backslash = (b - kOnes) & ~b & kHighs;
  return (below_space | quote | backslash) != 0;
}

#if defined(__SSE2__)
// 0xff where a byte needs an escape: a control character, a quote or a backslash.
__m128i special_bytes(__m128i chunk) {
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1f)), chunk);
  const __m128i quote = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
  return _mm_or_si128(control, _mm_or_si128(quote, backslash));
}
#endif

std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

std::uint32_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Copies a text of up to 16 bytes that needs no escape, answering false (and copying nothing)
// when it does need one. Two overlapping loads cover every length without a byte loop.
bool put_short_clean(char* out, const char* in, std::size_t n) {
  if (n >= 8) {
    const std::uint64_t head = load64(in);
    const std::uint64_t tail = load64(in + n - 8);
    if (needs_escape(head) || needs_escape(tail)) return false;
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
    return true;
  }
  if (n >= 4) {
    const std::uint32_t head = load32(in);
    const std::uint32_t tail = load32(in + n - 4);
    if (needs_escape(head | (static_cast<std::uint64_t>(tail) << 32))) return false;
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
    return true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kEscape.c[static_cast<unsigned char>(in[i])] != 0) return false;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  return true;
}

}  // namespace

void TextSink::put_string(std::string_view s) {
  TextSink& sink = *this;
  const char* in = s.data();
  const char* const end = in + s.size();
  // Room for the text as is and both quotes; an escape makes more before it is written.
  char* out = sink.room(s.size() + 2);
  *out++ = '"';
  // Keys and type names: short and nearly always clean.
  if (s.size() <= 16 && put_short_clean(out, in, s.size())) {
    out += s.size();
    *out++ = '"';
    sink.commit(out);
    return;
  }
  while (in < end) {
#if defined(__SSE2__)
    bool copied_before = false;  // the last sixteen bytes written are the last sixteen read
    // Long clean runs (the text of a page) sixty-four bytes a test; a block holding an escape
    // is left to the sixteen-byte steps below, which find where it stands.
    while (end - in >= 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
      const __m128i any = _mm_or_si128(_mm_or_si128(special_bytes(a), special_bytes(b)),
                                       _mm_or_si128(special_bytes(c), special_bytes(d)));
      if (_mm_movemask_epi8(any) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), d);
      out += 64;
      in += 64;
      copied_before = true;
    }
    // Sixteen bytes at a time: the clean bytes before the first escape are taken at once.
    // Storing all sixteen stays inside the room, which holds the rest of the text and a quote.
    while (end - in >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special_bytes(chunk)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chunk);
      if (mask == 0) {
        out += 16;
        in += 16;
        copied_before = true;
        continue;
      }
      const auto clean = static_cast<std::size_t>(__builtin_ctz(mask));
      out += clean;
      in += clean;
      copied_before = false;
      break;
    }
    if (copied_before && in < end) {
      // Fewer than sixteen left: the last sixteen bytes of the text, written over the copy
      // just made of the ones before, when none of the new ones needs an escape.
      const auto rest = static_cast<std::size_t>(end - in);
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special_bytes(chunk)));
      if ((mask >> (16 - rest)) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out - (16 - rest)), chunk);
        out += rest;
        in = end;
        break;
      }
    }
#endif
    // Eight bytes at a time through runs that need no escape.
    while (end - in >= 8) {
      const std::uint64_t w = load64(in);
      if (needs_escape(w)) break;
      std::memcpy(out, &w, 8);
      out += 8;
      in += 8;
    }
    // Then byte by byte up to the end of the word that held an escape.
    const char* const stop = end - in > 8 ? in + 8 : end;
    while (in < stop) {
      const auto c = static_cast<unsigned char>(*in);
      const char e = kEscape.c[c];
      if (e == 0) {
        *out++ = static_cast<char>(c);
        ++in;
        continue;
      }
      sink.commit(out);
      // Six bytes for this one, then the rest as is and the closing quote.
      out = sink.room(static_cast<std::size_t>(end - in) + 6);
      if (e == 'u') {
        const char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        std::memcpy(out, buf, 6);
        out += 6;
      } else {
        out[0] = '\\';
        out[1] = e;
        out += 2;
      }
      ++in;
    }
  }
  *out++ = '"';
  sink.commit(out);
}

namespace {

template <class Integer>
void put_integer(TextSink& sink, Integer v) {
  char* out = sink.room(24);
  sink.commit(std::to_chars(out, out + 24, v).ptr);
}

}  // namespace

void TextSink::grow(std::size_t n) {
  const std::size_t needed = length_ + n + slack_;
  if (!geometric_) {
    out_.resize(needed);
    return;
  }
  // A geometric sink takes at once the room the caller reserved: every resize writes zeros over
  // its new bytes, and one over the whole reserve costs less than one per doubling.
  out_.resize(needed <= out_.capacity() ? out_.capacity() : std::max(needed, out_.size() * 2));
}

void write_string(std::string& out, std::string_view s) {
  // Slack in proportion to this text: escapes make room a few times per text, not per byte.
  TextSink sink(out, s.size() / 2 + 16, false);
  sink.put_string(s);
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

void put_scalar(TextSink& sink, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      sink.put("null");
      break;
    case Value::Kind::boolean:
      sink.put(v.as_bool() ? std::string_view("true") : std::string_view("false"));
      break;
    case Value::Kind::unsigned_integer:
      put_integer(sink, v.as_u64());
      break;
    case Value::Kind::negative_integer:
      put_integer(sink, v.as_i64());
      break;
    case Value::Kind::floating: {
      std::string text;
      write_double(text, v.as_f64());
      sink.put(text);
      break;
    }
    case Value::Kind::string:
      sink.put_string(v.as_string());
      break;
    case Value::Kind::array:
    case Value::Kind::object:
      break;
  }
}

}  // namespace

void write_value(std::string& out, const Value& root) {
  TextSink sink(out);
  sink.put_value(root);
}

void TextSink::put_value(const Value& root) {
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  TextSink& sink = *this;
  std::vector<Frame> stack;
  const Value* cur = &root;
  for (;;) {
    // Write cur, descending into the first element of a non-empty container.
    if (const Array* a = cur->if_array()) {
      if (a->empty()) {
        sink.put("[]");
      } else {
        sink.put('[');
        stack.push_back({cur, 0});
        cur = &a->front();
        continue;
      }
    } else if (const Object* o = cur->if_object()) {
      if (o->empty()) {
        sink.put("{}");
      } else {
        sink.put('{');
        const Member& m = o->members().front();
        sink.put_string(m.first);
        sink.put(':');
        stack.push_back({cur, 0});
        cur = &m.second;
        continue;
      }
    } else {
      put_scalar(sink, *cur);
    }
    // Move to the next sibling, closing finished containers.
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      ++f.index;
      if (const Array* a = f.container->if_array()) {
        if (f.index < a->size()) {
          sink.put(',');
          cur = &(*a)[f.index];
          break;
        }
        sink.put(']');
      } else {
        const auto& members = f.container->as_object().members();
        if (f.index < members.size()) {
          sink.put(',');
          sink.put_string(members[f.index].first);
          sink.put(':');
          cur = &members[f.index].second;
          break;
        }
        sink.put('}');
      }
      stack.pop_back();
    }
  }
}

}  // namespace json
