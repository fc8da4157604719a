// The shell model and the process's shell.
#include "platform/shell.hpp"

#include <algorithm>
#include <utility>

namespace platform {

// Gives the process one shared Shell and implements ShellModel, a Shell that records requests and
// answers from scripted state. system_shell makes the default on first use unless set_system_shell
// has filled the slot before. In the model, an action first logs itself through note, which locks
// and unlocks the mutex, and then locks again to read its answer. The scripting methods change
// what later calls answer, and requests returns the log for inspection.
std::unique_ptr<Shell> make_system_shell();

namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Shell> shell;
};

Installed& installed() {
  // Never destroyed: blocking-pool work may still use the shell at exit.
  static Installed* const value = new Installed;
  return *value;
}

}  // namespace

std::shared_ptr<Shell> system_shell() {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  // Creation happens under the lock, so two first callers get the same shell. make_system_shell
  // must therefore not call back into system_shell, whose mutex is already held.
  if (!slot.shell) slot.shell = make_system_shell();
  return slot.shell;
}

void set_system_shell(std::shared_ptr<Shell> shell) {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  // Callers that already hold the previous shell keep it alive through their shared_ptr. Storing
  // null makes the next system_shell call create the default again.
  slot.shell = std::move(shell);
}

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : absolute_path) {
    // Where char is signed, a byte such as 0xC3 would be negative and the table index below would
    // fall outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (plain) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      // High half first: a space is 0x20, which gives '2' and then '0'.
      uri.push_back(kHex[byte >> 4]);
      uri.push_back(kHex[byte & 0x0F]);
    }
  }
  return uri;
}

void ShellModel::note(Request request) {
  // The lock is taken here, so the actions call this before they lock for their answer.
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

FileDialogOutcome ShellModel::pick_files(const FileDialogRequest& request) {
  note({"pick", {}, request.owner, std::nullopt, std::nullopt, request.multi_select});
  std::lock_guard lock(mutex_);
  // With nothing scripted the dialog gives a default outcome, though the request has already been
  // logged.
  if (dialogs_.empty()) return {};
  FileDialogOutcome outcome = std::move(dialogs_.front());
  // Each scripted outcome serves one dialog, in the order they were added.
  dialogs_.pop_front();
  return outcome;
}

bool ShellModel::has_item(const std::string& path) {
  std::lock_guard lock(mutex_);
  // No file system is consulted: a path exists unless forget_item named exactly that string.
  return std::find(forgotten_.begin(), forgotten_.end(), path) == forgotten_.end();
}

bool ShellModel::reveal(const std::string& path) {
  note({"reveal", {path}, {}, std::nullopt, std::nullopt, false});
  std::lock_guard lock(mutex_);
  return !fail_reveal_;
}

bool ShellModel::open_file(const std::string& owner, const std::string& path) {
  note({"open", {path}, owner, std::nullopt, std::nullopt, false});
  std::lock_guard lock(mutex_);
  return !fail_open_;
}

CopyStatus ShellModel::copy_files(const std::vector<std::string>& paths) {
  note({"copy", paths, {}, std::nullopt, std::nullopt, false});
  std::lock_guard lock(mutex_);
  return copy_status_;
}

bool ShellModel::has_drag_image_helper() {
  std::lock_guard lock(mutex_);
  return !no_drag_image_helper_;
}

DragStatus ShellModel::drag_files(const std::string& owner, const std::vector<std::string>& paths,
                                  const std::optional<DragImage>& image) {
  bool refused = false;
  {
    // The flag is copied in a short scope because note locks the same mutex later, and the bitmap
    // calls then run without it.
    std::lock_guard lock(mutex_);
    refused = refuse_drag_image_;
  }
  std::optional<DragImage> used;
  std::optional<BitmapView> pixels;
  if (image) {
    if (!refused) {
      used = image;
      // The pixels have to be read before the bitmap is deleted below; the log keeps them for
      // later inspection.
      pixels = system_gdi().bitmap(image->bitmap);
    }
    // The drag has ended: the helper let its picture go (or never took it).
    (void)system_gdi().delete_object(image->bitmap);
  }
  // A refused image is logged as absent, but the drag itself still goes ahead and returns the
  // scripted status.
  note({"drag", paths, owner, used, std::move(pixels), false});
  std::lock_guard lock(mutex_);
  return drag_status_;
}

bool ShellModel::open_url(const std::string& url) {
  note({"url", {url}, {}, std::nullopt, std::nullopt, false});
  std::lock_guard lock(mutex_);
  return !fail_url_;
}

void ShellModel::script_dialog(FileDialogOutcome outcome) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(std::move(outcome));
}

void ShellModel::forget_item(std::string path) {
  std::lock_guard lock(mutex_);
  forgotten_.push_back(std::move(path));
}

void ShellModel::fail_reveal(bool fail) {
  std::lock_guard lock(mutex_);
  fail_reveal_ = fail;
}

void ShellModel::fail_open(bool fail) {
  std::lock_guard lock(mutex_);
  fail_open_ = fail;
}

void ShellModel::set_copy_status(CopyStatus status) {
  std::lock_guard lock(mutex_);
  copy_status_ = status;
}

void ShellModel::set_drag_status(DragStatus status) {
  std::lock_guard lock(mutex_);
  drag_status_ = status;
}

void ShellModel::fail_drag_image_helper(bool fail) {
  std::lock_guard lock(mutex_);
  // This changes only what has_drag_image_helper answers; drag_files looks at the separate refusal
  // flag.
  no_drag_image_helper_ = fail;
}

void ShellModel::refuse_drag_image(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_drag_image_ = refuse;
}

void ShellModel::fail_url(bool fail) {
  std::lock_guard lock(mutex_);
  fail_url_ = fail;
}

std::vector<ShellModel::Request> ShellModel::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can walk it while other threads add
  // requests.
  return requests_;
}

}  // namespace platform
