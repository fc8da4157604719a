// The desktop shell's services for files and links: the file-open dialog, showing a file in its
// folder, opening a file or a web address with its default application, and handing files to
// the clipboard or to a drag as file data. `ShellModel` keeps what was asked and answers what a
// test scripts; `system_shell()` is the facility of this system (xdg-open through a spawned
// argument vector, never a shell string; the file manager's D-Bus ShowItems where present;
// copies as text/uri-list on the clipboard).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.hpp"

namespace platform {

// How far the file-open dialog got: the step that failed, the user's cancel, or the chosen
// items (each with its file-system path, or none when an item has no such path).
enum class FileDialogStatus { chosen, cancelled, create_failed, options_failed, show_failed, results_failed, item_failed };

struct FileDialogRequest {
  std::string owner;          // label of the window the dialog is modal to
  bool multi_select = false;  // else the user picks one file
};

struct FileDialogOutcome {
  FileDialogStatus status = FileDialogStatus::cancelled;
  std::vector<std::optional<std::string>> items;
};

enum class CopyStatus { copied, payload_failed, memory_failed, clipboard_held, flush_failed };
enum class DragStatus { ended, payload_failed, failed };

// The picture under the cursor of a drag: a bitmap of the graphics objects (system_gdi), its
// size, the cursor's offset from its top-left corner in both directions, and the colour that
// shows as transparent (0xFFFFFFFF: none).
struct DragImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t offset = 0;
  BitmapHandle bitmap;
  std::uint32_t color_key = 0xFFFFFFFFu;
  friend bool operator==(const DragImage&, const DragImage&) = default;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Modal; answers when the user closed the dialog.
  virtual FileDialogOutcome pick_files(const FileDialogRequest& request) = 0;
  // Whether the shell can name the path as an item (a vanished file cannot).
  virtual bool has_item(const std::string& path) = 0;
  virtual bool reveal(const std::string& path) = 0;
  virtual bool open_file(const std::string& owner, const std::string& path) = 0;
  // The files as shell file data whose preferred effect is a copy, kept after the program ends.
  virtual CopyStatus copy_files(const std::vector<std::string>& paths) = 0;
  // Whether a drag can carry a picture of its own; without, a drag goes on without one.
  virtual bool has_drag_image_helper() = 0;
  // Ends when the user dropped or cancelled. The image's bitmap is the shell's from here on:
  // kept for the drag, or deleted at once when the shell cannot use it.
  virtual DragStatus drag_files(const std::string& owner, const std::vector<std::string>& paths,
                                const std::optional<DragImage>& image) = 0;
  // The default handler of the address's scheme, handed `url` as one argument.
  virtual bool open_url(const std::string& url) = 0;
};

// What a test sees and scripts.
class ShellModel final : public Shell {
 public:
  struct Request {
    std::string verb;  // "pick", "reveal", "open", "copy", "drag", "url"
    std::vector<std::string> paths;
    std::string owner;
    std::optional<DragImage> image;
    std::optional<BitmapView> image_pixels;  // the image's bitmap as the drag got it
    bool multi_select = false;
    friend bool operator==(const Request&, const Request&) = default;
  };

  FileDialogOutcome pick_files(const FileDialogRequest& request) override;
  bool has_item(const std::string& path) override;
  bool reveal(const std::string& path) override;
  bool open_file(const std::string& owner, const std::string& path) override;
  CopyStatus copy_files(const std::vector<std::string>& paths) override;
  bool has_drag_image_helper() override;
  DragStatus drag_files(const std::string& owner, const std::vector<std::string>& paths,
                        const std::optional<DragImage>& image) override;
  bool open_url(const std::string& url) override;

  // Answers of the next dialogs, oldest first; none queued answers cancelled.
  void script_dialog(FileDialogOutcome outcome);
  // Items are names of existing files unless listed here.
  void forget_item(std::string path);
  void fail_reveal(bool fail);
  void fail_open(bool fail);
  void set_copy_status(CopyStatus status);
  void set_drag_status(DragStatus status);
  // No helper for drag images; or one that refuses the bitmap it is handed.
  void fail_drag_image_helper(bool fail);
  void refuse_drag_image(bool refuse);
  void fail_url(bool fail);

  std::vector<Request> requests() const;

 private:
  void note(Request request);

  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::deque<FileDialogOutcome> dialogs_;
  std::vector<std::string> forgotten_;
  bool fail_reveal_ = false;
  bool fail_open_ = false;
  bool fail_url_ = false;
  CopyStatus copy_status_ = CopyStatus::copied;
  DragStatus drag_status_ = DragStatus::ended;
  bool no_drag_image_helper_ = false;
  bool refuse_drag_image_ = false;
};

// The process's shell: this system's facility unless a test installed another.
std::shared_ptr<Shell> system_shell();
// Replaces the process's shell (tests); null puts this system's facility back.
void set_system_shell(std::shared_ptr<Shell> shell);

// The clipboard formats a copy of files puts there on a Linux desktop.
inline constexpr std::string_view kClipboardUriList = "text/uri-list";
inline constexpr std::string_view kClipboardGnomeCopiedFiles = "x-special/gnome-copied-files";
// "file://" and the path with every byte outside the URI unreserved set and "/" percent-encoded.
std::string file_uri(std::string_view absolute_path);

}  // namespace platform
