// Object member storage: a vector kept sorted by key bytes with unique keys.
#include "json/value.hpp"

#include <algorithm>

namespace json {

namespace {

bool key_less(const Member& a, const Member& b) { return a.first < b.first; }

// Stable sort, then keep the last of each run of equal keys (a later duplicate wins).
void sort_unique(std::vector<Member>& m) {
  if (m.size() < 2) return;
  bool sorted = true;
  for (std::size_t i = 1; i < m.size(); ++i) {
    if (!(m[i - 1].first < m[i].first)) {
      sorted = false;
      break;
    }
  }
  if (sorted) return;
  std::stable_sort(m.begin(), m.end(), key_less);
  std::size_t out = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i + 1 < m.size() && m[i + 1].first == m[i].first) continue;
    if (out != i) m[out] = std::move(m[i]);
    ++out;
  }
  m.erase(m.begin() + static_cast<std::ptrdiff_t>(out), m.end());
}

// A plain loop: for keys of a few bytes a call of memcmp costs more than the comparison.
bool same_bytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

void normalize(Value& v) {
  if (Object* o = v.if_object()) {
    o->normalize();
  } else if (Array* a = v.if_array()) {
    for (Value& e : *a) normalize(e);
  }
}

Object::Object(std::initializer_list<Member> members) : members_(members) { sort_unique(members_); }

Object::Object(std::vector<Member> members) : members_(std::move(members)) { sort_unique(members_); }

Object Object::unordered(std::vector<Member> members) {
  Object o;
  o.members_ = std::move(members);
  return o;
}

void Object::normalize() {
  for (Member& m : members_) json::normalize(m.second);
  sort_unique(members_);
}

const Value* Object::find(std::string_view key) const {
  // Most objects hold a handful of short keys: a scan that compares lengths first beats the
  // binary search's three-way comparisons there.
  if (members_.size() <= 8) {
    for (const Member& m : members_) {
      if (m.first.size() == key.size() && same_bytes(m.first.data(), key.data(), key.size())) return &m.second;
    }
    return nullptr;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it != members_.end() && it->first == key) return &it->second;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  it = members_.emplace(it, std::move(key), std::move(value));
  return it->second;
}

Value& Object::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  return insert_or_assign(std::string(key), Value());
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object();
  return std::get<Object>(v_)[key];
}

}  // namespace json
