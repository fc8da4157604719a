// Standard input lines of an automation run turned into another program's window.
#include "main/automation_desktop.hpp"

#include <cstdio>
#include <string>

namespace quillet {

bool apply_automation_line(platform::DesktopModel& desktop, const platform::MonitorModel& monitors,
                           std::string_view line) {
  if (line == "fullscreen") {
    const auto listed = monitors.monitors();
    if (!listed || listed->empty()) return false;
    platform::DesktopWindow window;
    window.id = kAutomationWindow;
    window.process = desktop.own_process() + 1;
    window.thread = 1;
    window.class_name = "AutomationFullscreen";
    window.rect = listed->front().bounds;
    desktop.put_window(window);
    desktop.set_foreground(kAutomationWindow);
    return true;
  }
  if (line == "close") {
    desktop.destroy_window(kAutomationWindow);
    return true;
  }
  return false;
}

std::unique_ptr<platform::InputLines> watch_automation_desktop(const framework::AppHandle& app) {
  auto reader = platform::InputLines::start([app](const std::string& line) {
    // The model's hooks run on the thread that changes it, which must be the UI thread.
    (void)app.run_on_main_thread([line] {
      if (!apply_automation_line(platform::system_desktop(), platform::system_monitors(), line)) {
        std::fprintf(stderr, "automation: unknown line: %s\n", line.c_str());
      }
    });
  });
  if (!reader) return nullptr;
  return std::move(*reader);
}

}  // namespace quillet
