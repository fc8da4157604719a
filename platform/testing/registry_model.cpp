// The registry model: keys by path, values in writing order, subkeys in creation order.
#include "platform/testing/registry_model.hpp"
#include "base/try.hpp"

#include <algorithm>

namespace platform {

// Keeps registry keys in a map by full path, each with its values and the names of its children.
// make adds a key after its missing parents by calling itself on the path before the last
// backslash: for A\B in an empty map it makes A, lists B under it, then adds A\B. create_key,
// write_value and delete_value go through change, which edits a copy, offers it to the store and
// puts it in place if the store accepts. set_dword, set_text and remove edit the live keys
// directly, without the store or the injected write failure.
RegistryModel::Key& RegistryModel::make(Keys& keys, const std::string& path) {
  if (auto it = keys.find(path); it != keys.end()) return it->second;
  const auto cut = path.rfind('\\');
  if (cut != std::string::npos) {
    Key& parent = make(keys, path.substr(0, cut));
    parent.children.push_back(path.substr(cut + 1));
  }
  return keys[path];
}

std::vector<RegistryKeyContent> RegistryModel::contents_of(const Keys& keys) {
  std::vector<RegistryKeyContent> out;
  for (const auto& [path, key] : keys) {
    // A key with children but no values is left out, since make recreates it from its children's
    // paths. An empty key without children is listed, or it would be lost.
    if (!key.values.empty() || key.children.empty()) out.push_back({path, key.values});
  }
  return out;
}

template <class F>
tl::expected<void, std::string> RegistryModel::change(F&& change) {
  // Held for the whole change, so two changes cannot start from the same keys and lose one's edit.
  // It is taken before mutex_, here and in set_store; keep that order to avoid a deadlock.
  std::lock_guard changing(change_mutex_);
  Keys next;
  RegistryStore store;
  {
    std::lock_guard lock(mutex_);
    // An injected failure is reported before the edit runs, so it hides errors such as a missing
    // key.
    if (write_failure_) return tl::unexpected(*write_failure_);
    next = keys_;
    store = store_;
  }
  // An edit counts as a change unless it clears this flag; an unchanged result skips both the
  // store and the replacement.
  bool changed = true;
  if (auto done = change(next, changed); !done) return done;
  if (!changed) return {};
  // No lock of the hive's is held while the store writes; the change lock keeps the order.
  if (store) {
    // If the store fails, its error is returned and keys_ keeps its old content.
    if (auto stored = store(contents_of(next)); !stored) return stored;
  }
  std::lock_guard lock(mutex_);
  keys_ = std::move(next);
  return {};
}

tl::expected<void, std::string> RegistryModel::create_key(std::string_view key) {
  return change([&](Keys& keys, bool& changed) -> tl::expected<void, std::string> {
    // This has to be worked out before make, after which the key is present either way.
    changed = !keys.contains(std::string(key));
    make(keys, std::string(key));
    return {};
  });
}

std::vector<RegistryKeyContent> RegistryModel::contents() const {
  std::lock_guard lock(mutex_);
  return contents_of(keys_);
}

void RegistryModel::set_store(RegistryStore store) {
  // Waits for a change under way, so that change finishes with the store it began with.
  std::lock_guard changing(change_mutex_);
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
}

bool RegistryModel::key_exists(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(std::string(key));
}

tl::expected<std::optional<RegistryValue>, std::string> RegistryModel::read_value(std::string_view key,
                                                                            std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = keys_.find(std::string(key));
  // A missing key is an error, while a missing value in an existing key is a success with an empty
  // optional.
  if (it == keys_.end()) return base::fail(kRegistryKeyMissingText);
  for (const auto& [value_name, value] : it->second.values) {
    if (value_name == name) return value;
  }
  return std::optional<RegistryValue>();
}

std::optional<std::string> RegistryModel::read_text(std::string_view key, std::string_view name) const {
  auto value = read_value(key, name);
  // A missing key and a missing value both become nullopt here, and so does a value of another
  // type below; nothing is converted.
  if (!value || !*value) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&**value)) return *text;
  return std::nullopt;
}

tl::expected<void, std::string> RegistryModel::write_value(std::string_view key, std::string_view name,
                                                      RegistryValue value) {
  return change([&](Keys& keys, bool& changed) -> tl::expected<void, std::string> {
    const auto it = keys.find(std::string(key));
    // Writing does not create the key, so create_key must come first.
    if (it == keys.end()) return base::fail(kRegistryKeyMissingText);
    auto& values = it->second.values;
    const auto old = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (old == values.end()) {
      values.emplace_back(std::string(name), std::move(value));
    } else if (old->second == value) {
      // Writing an equal value succeeds without calling the store.
      changed = false;
    } else {
      old->second = std::move(value);
    }
    return {};
  });
}

tl::expected<void, std::string> RegistryModel::delete_value(std::string_view key, std::string_view name) {
  return change([&](Keys& keys, bool& changed) -> tl::expected<void, std::string> {
    const auto it = keys.find(std::string(key));
    // A missing key or value is not an error, just a deletion with nothing to do.
    changed = it != keys.end() && std::erase_if(it->second.values, [&](const auto& v) { return v.first == name; }) > 0;
    return {};
  });
}

tl::expected<std::vector<std::string>, std::string> RegistryModel::subkeys(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = keys_.find(std::string(key));
  if (it == keys_.end()) return base::fail(kRegistryKeyMissingText);
  // These are the names of direct children, not full paths.
  return it->second.children;
}

std::optional<std::uint32_t> RegistryModel::read_dword(std::string_view key, std::string_view name) const {
  auto value = read_value(key, name);
  if (!value || !*value) return std::nullopt;
  if (const auto* number = std::get_if<std::uint32_t>(&**value)) return *number;
  return std::nullopt;
}

namespace {

void set_in(std::vector<std::pair<std::string, RegistryValue>>& values, std::string_view name, RegistryValue value) {
  const auto old = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
  if (old != values.end()) {
    // Overwriting keeps the value's place in the writing order; a new name goes to the end.
    old->second = std::move(value);
  } else {
    values.emplace_back(std::string(name), std::move(value));
  }
}

}  // namespace

void RegistryModel::set_dword(std::string_view key, std::string_view name, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  // Unlike write_value, this creates the key and its parents when they are missing.
  set_in(make(keys_, std::string(key)).values, name, value);
}

void RegistryModel::set_text(std::string_view key, std::string_view name, std::string value) {
  std::lock_guard lock(mutex_);
  set_in(make(keys_, std::string(key)).values, name, std::move(value));
}

void RegistryModel::remove(std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (const auto it = keys_.find(std::string(key)); it != keys_.end()) {
    // The key itself stays, even when its last value is removed.
    std::erase_if(it->second.values, [&](const auto& v) { return v.first == name; });
  }
}

// Affects the calls that go through change, until nullopt is passed; reads go on working.
void RegistryModel::fail_writes(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(text);
}

}  // namespace platform
