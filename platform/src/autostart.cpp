// Start at log-on: the Run value and the XDG autostart entry.
#include "platform/autostart.hpp"

#include <cctype>

#include "platform/files.hpp"
#include "base/try.hpp"

namespace platform {
namespace {

// True for an empty argument, which would otherwise vanish between the spaces of the command line,
// and for one holding a character reserved in Exec. Control characters are missing from the list
// because desktop_entry_exec refuses them beforehand.
bool needs_quotes(const std::string& argument) {
  if (argument.empty()) return true;
  for (const char c : argument) {
    if (std::string_view(" \t\"'\\><~|&;$*?#()`%").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// The quoting rule of Exec, then the string escapes of the file (a backslash doubles again).
std::string exec_argument(const std::string& argument, bool always_quote) {
  std::string quoted;
  if (!always_quote && !needs_quotes(argument)) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (const char c : argument) {
      // The first of two layers of escaping: inside the quotes these four take a backslash. For
      // a$b this gives "a\$b", and the loop below makes it "a\\$b"; a single backslash in the
      // argument ends up as four.
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string out;
  for (const char c : quoted) {
    // A lone % would start a field code in Exec, so 100% is written as "100%%".
    if (c == '%') {
      out += "%%";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> config_home(const EnvironmentLookup& lookup) {
  // A relative or empty XDG_CONFIG_HOME counts as unset: with "conf" there and HOME=/home/u the
  // result is /home/u/.config.
  if (auto xdg = lookup("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
  if (auto home = lookup("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".config";
  return base::fail("HOME is required");
}

tl::expected<std::string, std::string> desktop_entry_exec(const std::string& program,
                                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (const char c : words[i]) {
      // A newline would end the Exec line and start another key. The cast is needed because
      // iscntrl is undefined for negative values, which bytes of UTF-8 can be where char is
      // signed.
      if (std::iscntrl(static_cast<unsigned char>(c))) {
        return base::fail("a start-at-log-on command cannot hold a control character");
      }
    }
    if (i > 0) out += ' ';
    // The program is always quoted, so that no path is ever split or read as a key.
    out += exec_argument(words[i], i == 0);
  }
  return out;
}

std::filesystem::path Autostart::entry_path() const {
  // Only the file name is lowercased, byte by byte; the Run value keeps the name as given.
  std::string file;
  for (const char c : settings_.name) file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return settings_.config_home / "autostart" / (file + ".desktop");
}

tl::expected<void, std::string> Autostart::enable() const {
  auto executable = settings_.executable();
  if (!executable) return tl::unexpected(executable.error());
  std::string plain = executable->string();
  for (const auto& argument : settings_.arguments) plain += " " + argument;
  // Built before anything is written, so a refused argument leaves both the registry and the entry
  // as they were.
  auto exec = desktop_entry_exec(executable->string(), settings_.arguments);
  if (!exec) return tl::unexpected(exec.error());
  if (auto made = settings_.registry->create_key(kRunKey); !made) return made;
  if (auto written = settings_.registry->write_value(kRunKey, settings_.name, plain); !written) return written;
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + settings_.name + "\nExec=" + *exec +
                            "\nX-GNOME-Autostart-enabled=true\n";
  if (auto folder = create_folders(entry_path().parent_path()); !folder) return folder;
  return write_file_atomic(entry_path(), entry);
}

tl::expected<void, std::string> Autostart::disable() const {
  // The Run value goes first; if that fails, the entry file stays.
  if (auto removed = settings_.registry->delete_value(kRunKey, settings_.name); !removed) return removed;
  return remove_file(entry_path());
}

tl::expected<bool, std::string> Autostart::is_enabled() const {
  // Both halves must be present, so an enable() that stopped after the Run value reads as not
  // enabled.
  if (!settings_.registry->read_text(kRunKey, settings_.name)) return false;
  std::error_code error;
  // With the error_code overload a missing or unreadable path gives false instead of throwing.
  const bool exists = std::filesystem::is_regular_file(entry_path(), error);
  return exists;
}

}  // namespace platform
