// Managed state: at most one shared instance per C++ type, kept in registration order and
// reachable from any thread. Registering a type twice keeps the first instance.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace framework {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // True when added; false when an instance of T was registered before (that one stays).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    if (!value) return false;
    std::unique_lock lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.type == typeid(T)) return false;
    }
    entries_.push_back({std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))});
    return true;
  }
  template <class T>
  bool manage(T value) {
    return manage<T>(std::make_shared<T>(std::move(value)));
  }

  // The instance of T, or nullptr.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::shared_lock lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.type == typeid(T)) return std::static_pointer_cast<T>(entry.value);
    }
    return nullptr;
  }

  // For state that start-up always registers: a missing one is a fault of the program itself,
  // which stops here instead of running on without it.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = try_state<T>();
    if (!found) {
      std::fprintf(stderr, "state() called before manage() for %s\n", typeid(T).name());
      std::abort();
    }
    return found;
  }

  // The registered types, first registered first.
  std::vector<std::type_index> order() const {
    std::shared_lock lock(mutex_);
    std::vector<std::type_index> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.type);
    return out;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace framework
