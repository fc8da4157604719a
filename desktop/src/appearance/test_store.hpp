// Test support for the appearance tests: a notes store in a temporary data root with its logs
// folder, the operations run under its lock, and rows written as a damaged or older program
// would leave them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "storage/page_test_support.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::appearance::test_support {

class Store : public storage::test_support::NotesRoot {
 public:
  Store() { std::filesystem::create_directories(root() / "logs"); }

  template <class F>
  auto run(F operation) {
    return storage().run([&](storage::OpenStore& store) { return operation(store); });
  }

  void set_write_failure(bool on) {
    (void)run([on](storage::OpenStore& store) -> tl::expected<void, std::string> {
      store.injected_write_failure = on;
      return {};
    });
  }

  // An asset registered as an imported still icon.
  std::string add_icon_asset(std::string_view bytes) {
    const std::string id = add_asset(bytes);
    exec("INSERT INTO icon_assets(asset_id) VALUES('" + id + "')");
    return id;
  }

  std::optional<std::string> log(std::string_view name) {
    return storage::test_support::file_bytes(root() / "logs" / name);
  }
};

}  // namespace quillet::appearance::test_support
