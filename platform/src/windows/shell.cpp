// The shell of Windows: the common item dialog to pick files, Explorer's selection to reveal a
// file, ShellExecuteExW to open a file or a web address with its default handler (a path or an
// address handed over as one item, never a command line), copies of files as CF_HDROP on the
// clipboard. The pages' own drag carries dragged files, as on Linux.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwctype>
#include <string>
#include <vector>

#include "paths.hpp"
#include "platform/clipboard.hpp"
#include "platform/files.hpp"
#include "platform/gdi.hpp"
#include "platform/shell.hpp"
#include "system.hpp"

namespace platform {
namespace {

// COM for the calling thread as long as one call needs it (an apartment the thread already
// has is used as it is).
class ComScope {
 public:
  ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

template <typename T>
struct Released {
  T* value = nullptr;
  ~Released() {
    if (value != nullptr) value->Release();
  }
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// A drive-absolute path ("C:\...") or a share ("\\server\share\..."): never taken for a
// command, a relative name looked up in PATH, or an address.
bool is_absolute_path(const std::wstring& path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && separator(path[2])) return true;
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

bool shell_open(const std::wstring& item) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = item.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ::ShellExecuteExW(&info) != FALSE;
}

class SystemShell final : public Shell {
 public:
  FileDialogOutcome pick_files(const FileDialogRequest& request) override {
    ComScope com;
    if (!com.usable()) return {FileDialogStatus::create_failed, {}};
    Released<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.value))))
      return {FileDialogStatus::create_failed, {}};
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog.value->GetOptions(&options))) return {FileDialogStatus::options_failed, {}};
    options |= FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    if (request.multi_select) options |= FOS_ALLOWMULTISELECT;
    if (FAILED(dialog.value->SetOptions(options))) return {FileDialogStatus::options_failed, {}};
    // The owner is the program's foreground window of that label once windows are native here.
    const HRESULT shown = dialog.value->Show(::GetActiveWindow());
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {FileDialogStatus::cancelled, {}};
    if (FAILED(shown)) return {FileDialogStatus::show_failed, {}};
    Released<IShellItemArray> items;
    if (FAILED(dialog.value->GetResults(&items.value))) return {FileDialogStatus::results_failed, {}};
    DWORD count = 0;
    if (FAILED(items.value->GetCount(&count))) return {FileDialogStatus::results_failed, {}};
    FileDialogOutcome outcome{FileDialogStatus::chosen, {}};
    for (DWORD i = 0; i < count; ++i) {
      Released<IShellItem> item;
      if (FAILED(items.value->GetItemAt(i, &item.value))) return {FileDialogStatus::item_failed, {}};
      wchar_t* path = nullptr;
      if (SUCCEEDED(item.value->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) {
        outcome.items.emplace_back(windows::to_utf8(path));
      } else {
        outcome.items.emplace_back(std::nullopt);
      }
      ::CoTaskMemFree(path);
    }
    return outcome;
  }

  bool has_item(const std::string& path) override {
    const auto status = status_follow(windows::to_wide(path));
    return status && status->kind != FileKind::missing;
  }

  bool reveal(const std::string& path) override {
    const std::wstring wide = windows::to_wide(path);
    if (!is_absolute_path(wide) || !windows::system_path(wide)) return false;
    ComScope com;
    if (!com.usable()) return false;
    PIDLIST_ABSOLUTE item = nullptr;
    if (FAILED(::SHParseDisplayName(wide.c_str(), nullptr, &item, 0, nullptr))) return false;
    const bool shown = SUCCEEDED(::SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
    ::CoTaskMemFree(item);
    return shown;
  }

  bool open_file(const std::string&, const std::string& path) override {
    const std::wstring wide = windows::to_wide(path);
    // An absolute path of a file that is there: never a program name found elsewhere.
    if (!is_absolute_path(wide) || !windows::system_path(wide) || !has_item(path)) return false;
    ComScope com;
    return shell_open(wide);
  }

  CopyStatus copy_files(const std::vector<std::string>& paths) override {
    system_clipboard().set_contents({{std::string(kClipboardFileList), file_list_block_utf8(paths)}});
    return CopyStatus::copied;
  }

  bool has_drag_image_helper() override { return false; }

  DragStatus drag_files(const std::string&, const std::vector<std::string>&,
                        const std::optional<DragImage>& image) override {
    if (image) (void)system_gdi().delete_object(image->bitmap);
    return DragStatus::ended;
  }

  bool open_url(const std::string& url) override {
    // Web and mail addresses only: the shell would run a program's path or a file: address.
    if (!starts_with_ignoring_case(url, "https://") && !starts_with_ignoring_case(url, "http://") &&
        !starts_with_ignoring_case(url, "mailto:"))
      return false;
    if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) return false;
    ComScope com;
    return shell_open(windows::to_wide(url));
  }
};

}  // namespace

std::unique_ptr<Shell> make_system_shell() { return std::make_unique<SystemShell>(); }

}  // namespace platform
