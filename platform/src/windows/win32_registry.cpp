// The current user's hive (HKEY_CURRENT_USER). The system keeps it, so no store is needed; the
// system lists subkeys by name rather than by creation.
#include <windows.h>

#include "system.hpp"
#include "platform/win32_desktop.hpp"

namespace platform::windows {
namespace {

// A missing key in the words the program shows whatever the system's message for it.
tl::unexpected<std::string> registry_error(LSTATUS status) {
  // Both statuses lead to one text, so callers such as subkeys and write_value answer in the same
  // words whichever of the two the system picks.
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return tl::unexpected(std::string(kRegistryKeyMissingText));
  return registry_error(status);
}

// Owns one key handle and closes it at the end of the scope, so the early error returns below need
// no cleanup of their own. Copying is deleted because two owners would close the same handle
// twice.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  // Where the open and create calls put the handle. Use it once per object: a second handle would
  // overwrite the first, which would then stay open.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

class Win32Registry final : public Registry {
 public:
  std::optional<std::uint32_t> read_dword(std::string_view key, std::string_view name) const override {
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The type flag makes the call refuse a value that is not a DWORD, so text under this name
    // gives nullopt, just as a missing key or value does.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, to_wide(key).c_str(), to_wide(name).c_str(),
                                        RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value;
  }

  std::optional<std::string> read_text(std::string_view key, std::string_view name) const override {
    const std::wstring wide_key = to_wide(key);
    const std::wstring wide_name = to_wide(name);
    // The value may grow between the size and the read; a few tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD size = 0;
      LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), wide_name.c_str(), RRF_RT_REG_SZ, nullptr,
                                    nullptr, &size);
      if (status != ERROR_SUCCESS) return std::nullopt;
      // The size is in bytes and counts the closing zero. For "abc" it is 8, so the buffer gets 8
      // / 2 + 1 = 5 units and the read is offered 10 bytes. It then reports 8 again, the text is
      // cut to 4 units, and the loop below drops the zero to leave 3.
      std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
      size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      status = RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), wide_name.c_str(), RRF_RT_REG_SZ, nullptr,
                            text.data(), &size);
      if (status == ERROR_MORE_DATA) continue;
      if (status != ERROR_SUCCESS) return std::nullopt;
      text.resize(size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return to_utf8(text);
    }
    // Each try found the value larger than the size just asked for; the caller sees this as no
    // value.
    return std::nullopt;
  }

  tl::expected<std::vector<std::string>, std::string> subkeys(std::string_view key) const override {
    OpenKey open;
    if (const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(key).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, open.out());
        status != ERROR_SUCCESS) {
      return registry_error(status);
    }
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
      wchar_t name[256];  // a key name's limit
      // Set anew on each pass, because the call takes the buffer's size here and replaces it with
      // the name's length without the closing zero. Left alone, a short name would shrink the room
      // for the next one.
      DWORD length = 256;
      const LSTATUS status = RegEnumKeyExW(open.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return registry_error(status);
      names.push_back(to_utf8(std::wstring_view(name, length)));
    }
    return names;
  }

  tl::expected<void, std::string> create_key(std::string_view key) override {
    OpenKey open;
    // Opens the key if it already exists, so creating it twice succeeds, and creates missing
    // parents on the way. The handle is not used further, hence the small access right.
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_QUERY_VALUE, nullptr, open.out(), nullptr);
    if (status != ERROR_SUCCESS) return registry_error(status);
    return {};
  }

  tl::expected<void, std::string> write_value(std::string_view key, std::string_view name, RegistryValue value) override {
    OpenKey open;
    // Opens without creating: writing under a missing key is an error, so create_key has to come
    // first.
    if (const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(key).c_str(), 0, KEY_SET_VALUE, open.out());
        status != ERROR_SUCCESS) {
      return registry_error(status);
    }
    const std::wstring wide_name = to_wide(name);
    LSTATUS status = ERROR_SUCCESS;
    if (const auto* number = std::get_if<std::uint32_t>(&value)) {
      const DWORD dword = *number;
      status = RegSetValueExW(open.get(), wide_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof(dword));
    } else {
      const std::wstring text = to_wide(std::get<std::string>(value));
      // The byte count of a REG_SZ includes the closing zero: "ab" is stored as (2 + 1) * 2 = 6
      // bytes.
      status = RegSetValueExW(open.get(), wide_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (status != ERROR_SUCCESS) return registry_error(status);
    return {};
  }

  tl::expected<void, std::string> delete_value(std::string_view key, std::string_view name) override {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, to_wide(key).c_str(), to_wide(name).c_str());
    // A missing value, or a missing key, leaves nothing to delete.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return registry_error(status);
    return {};
  }

  void set_store(RegistryStore) override {}
};

}  // namespace

Registry& win32_registry() {
  // Made on first use and never deleted, so the reference stays valid even while other static
  // objects are being destroyed at exit.
  static Win32Registry* registry = new Win32Registry();
  return *registry;
}

}  // namespace platform::windows
