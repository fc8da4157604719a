// The shell of a Linux desktop: zenity's file chooser as the dialog, xdg-open for files and web
// addresses, the file manager's ShowItems over D-Bus (dbus-send) with the folder opened as the
// fallback, copies of files as text/uri-list and x-special/gnome-copied-files on the
// clipboard. Every helper is started with an argument vector; nothing goes through a shell.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/descriptor.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A helper that has not ended by then has taken the request over.
constexpr auto kHelperWait = 10s;

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty() || folder.front() != '/') continue;
    auto candidate = std::filesystem::path(folder) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Runs the helper detached from our streams; success when it started and did not report a
// failure within the wait.
bool run_helper(std::string_view name, const std::vector<std::string>& arguments) {
  const auto program = find_program(name);
  if (!program) return false;
  SpawnOptions options;
  options.null_stdio = true;
  options.new_session = true;
  const auto child = spawn_process(*program, arguments, options);
  if (!child) return false;
  if (!wait_process_end(*child, kHelperWait)) {
    // Reaped whenever it ends, so that no finished helper stays a zombie of ours.
    std::thread([pid = *child] { (void)wait_process(pid); }).detach();
    return true;
  }
  const auto status = wait_process(*child);
  return status && *status == 0;
}

class SystemShell final : public Shell {
 public:
  FileDialogOutcome pick_files(const FileDialogRequest& request) override {
    // zenity's file chooser: exit 0 with the chosen paths, one a line; 1 when cancelled.
    const auto program = find_program("zenity");
    if (!program) return {FileDialogStatus::create_failed, {}};
    auto pipe = create_pipe();
    if (!pipe) return {FileDialogStatus::create_failed, {}};
    std::vector<std::string> arguments = {"--file-selection"};
    if (request.multi_select) arguments.insert(arguments.end(), {"--multiple", "--separator=\n"});
    SpawnOptions options;
    options.null_stdio = true;
    options.standard_output = pipe->write_end.get();
    const auto child = spawn_process(*program, arguments, options);
    pipe->write_end.reset();
    if (!child) return {FileDialogStatus::create_failed, {}};
    std::string chosen;
    char chunk[4096];
    for (auto got = read_some(pipe->read_end.get(), chunk, sizeof chunk); got && *got > 0;
         got = read_some(pipe->read_end.get(), chunk, sizeof chunk)) {
      chosen.append(chunk, *got);
    }
    const auto status = wait_process(*child);
    if (status && *status == 1) return {FileDialogStatus::cancelled, {}};
    if (!status || *status != 0) return {FileDialogStatus::show_failed, {}};
    FileDialogOutcome outcome{FileDialogStatus::chosen, {}};
    std::size_t at = 0;
    while (at < chosen.size()) {
      std::size_t end = chosen.find('\n', at);
      if (end == std::string::npos) end = chosen.size();
      if (end > at) outcome.items.emplace_back(chosen.substr(at, end - at));
      at = end + 1;
    }
    return outcome;
  }

  bool has_item(const std::string& path) override {
    const auto status = status_follow(path);
    return status && status->kind != FileKind::missing;
  }

  bool reveal(const std::string& path) override {
    const std::vector<std::string> show = {"--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
                                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                           "array:string:" + file_uri(path), "string:"};
    if (run_helper("dbus-send", show)) return true;
    return run_helper("xdg-open", {std::filesystem::path(path).parent_path().string()});
  }

  bool open_file(const std::string&, const std::string& path) override {
    // An absolute path begins with "/", so xdg-open never takes it for an option.
    if (path.empty() || path.front() != '/') return false;
    return run_helper("xdg-open", {path});
  }

  CopyStatus copy_files(const std::vector<std::string>& paths) override {
    std::string uris;
    std::string gnome = "copy";
    for (const auto& path : paths) {
      const std::string uri = file_uri(path);
      uris += uri + "\r\n";
      gnome += "\n" + uri;
    }
    system_clipboard().set_contents({{std::string(kClipboardUriList), uris},
                                     {std::string(kClipboardGnomeCopiedFiles), gnome},
                                     {std::string(kClipboardFileList), file_list_block_utf8(paths)}});
    return CopyStatus::copied;
  }

  // The web view's own drag carries the files, and its picture, on this system.
  bool has_drag_image_helper() override { return false; }

  DragStatus drag_files(const std::string&, const std::vector<std::string>&,
                        const std::optional<DragImage>& image) override {
    if (image) (void)system_gdi().delete_object(image->bitmap);
    return DragStatus::ended;
  }

  bool open_url(const std::string& url) override {
    // Only checked web links reach here: they begin with "http", never with "-".
    if (url.empty() || url.front() == '-') return false;
    return run_helper("xdg-open", {url});
  }
};

}  // namespace

std::unique_ptr<Shell> make_system_shell() { return std::make_unique<SystemShell>(); }

}  // namespace platform
