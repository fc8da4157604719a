// The parser's result: typed values by argument id (defaults filled in) and the chosen
// subcommand with its own values. Values are taken out, so each is read once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace cli::parser {

// A flag is bool, a number u64, text and choice words std::string, a path a platform path.
using ParsedValue = std::variant<bool, std::uint64_t, std::string, std::filesystem::path>;

class Matches {
 public:
  void set(const std::string& id, std::vector<ParsedValue> values) { values_[id] = std::move(values); }
  bool contains(const std::string& id) const { return values_.count(id) != 0; }

  // The first value under `id`, removed; nothing when absent or of another type.
  template <class T>
  std::optional<T> take_one(const std::string& id) {
    auto found = values_.find(id);
    if (found == values_.end() || found->second.empty()) return std::nullopt;
    std::optional<T> out;
    if (auto* value = std::get_if<T>(&found->second.front())) out = std::move(*value);
    values_.erase(found);
    return out;
  }

  // Every value under `id` in command-line order, removed.
  template <class T>
  std::vector<T> take_all(const std::string& id) {
    std::vector<T> out;
    auto found = values_.find(id);
    if (found == values_.end()) return out;
    for (auto& value : found->second) {
      if (auto* typed = std::get_if<T>(&value)) out.push_back(std::move(*typed));
    }
    values_.erase(found);
    return out;
  }

  bool take_flag(const std::string& id) { return take_one<bool>(id).value_or(false); }

  void set_subcommand(std::string name, Matches matches) {
    subcommand_ = std::make_unique<std::pair<std::string, Matches>>(std::move(name), std::move(matches));
  }
  const std::string* subcommand_name() const { return subcommand_ ? &subcommand_->first : nullptr; }
  // The chosen subcommand's name and values, removed.
  std::optional<std::pair<std::string, Matches>> take_subcommand() {
    if (!subcommand_) return std::nullopt;
    std::optional<std::pair<std::string, Matches>> out(std::move(*subcommand_));
    subcommand_.reset();
    return out;
  }

 private:
  std::map<std::string, std::vector<ParsedValue>> values_;
  std::unique_ptr<std::pair<std::string, Matches>> subcommand_;
};

}  // namespace cli::parser
