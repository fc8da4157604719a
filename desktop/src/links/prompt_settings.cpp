// Reading and writing the link prompt's switch.
#include "links/prompt_settings.hpp"

#include "base/try.hpp"
#include "json/codec.hpp"
#include "platform/files.hpp"

namespace quillet::links {

// Loads and stores the switch as a single JSON boolean, falling back to on when reading or parsing
// fails, while a failed save is reported to the caller.
bool read_link_prompt_setting(const std::filesystem::path& data_root) {
  const auto text = platform::read_file(data_root / kPromptSettingsFile);
  if (!text) return true;
  const auto value = json::parse(*text);
  // The left side short-circuits, so as_bool() is reached only for a parsed boolean.
  return !(value && value->is_bool()) || value->as_bool();
}

tl::expected<void, std::string> save_link_prompt_settings(const std::filesystem::path& data_root, bool enabled) {
  platform::AtomicWriteOptions options;
  options.temp_name = std::string(kPromptSettingsTemp);
  if (!platform::write_file_atomic(data_root / kPromptSettingsFile, enabled ? "true" : "false", options)) {
    return base::fail(kPromptSaveFailedText);
  }
  return {};
}

}  // namespace quillet::links
