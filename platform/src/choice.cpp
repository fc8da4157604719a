// The choice of facilities for a program's run: on a desktop with an X display its hot keys,
// clipboard, typed keys, desktop, monitors, pointer, refresh and windows are the system's (the
// windows kept in the model too), and so are other programs' carets where an accessibility bus
// is there; everything else the models; without a display, the models alone. On Windows the
// desktop (receivers, hooks, other programs' windows and carets), clipboard, hot keys, input,
// registry, Direct3D, the composition and the magnifier are the system's.
#include "platform/choice.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/testing/models.hpp"
#ifdef _WIN32
#include "platform/testing/native_window_model.hpp"
#include "platform/d3d11_gpu.hpp"
#include "platform/win32_composition.hpp"
#include "platform/win32_desktop.hpp"
#include "platform/win32_magnifier.hpp"
#include "platform/win32_windows.hpp"
#include "platform/win32_page_windows.hpp"
#endif
#ifndef _WIN32
#include "platform/atspi_accessibility.hpp"
#include "platform/desktop.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/ui_thread.hpp"
#include "platform/x11_clipboard.hpp"
#include "platform/x11_input.hpp"
#include "platform/x11_shortcuts.hpp"
#include "platform/x11_system.hpp"
#include "platform/x11_window_system.hpp"
#endif

namespace platform {
namespace {

#ifndef _WIN32
// The process's one connection, shared by every holder of hot keys.
std::shared_ptr<X11Keyboard>& chosen_keyboard() {
  static std::shared_ptr<X11Keyboard> keyboard;
  return keyboard;
}

std::unique_ptr<Input>& chosen_input() {
  static std::unique_ptr<Input> input;
  return input;
}

// Kept for the whole run: the browser's windows are mirrored until the program ends.
std::unique_ptr<X11Windows>& chosen_windows() {
  static std::unique_ptr<X11Windows>* windows = new std::unique_ptr<X11Windows>();
  return *windows;
}

std::unique_ptr<Accessibility>& chosen_accessibility() {
  static std::unique_ptr<Accessibility> accessibility;
  return accessibility;
}

std::unique_ptr<Clipboard>& chosen_clipboard() {
  static std::unique_ptr<Clipboard> clipboard;
  return clipboard;
}

// The model desktop, whose receivers also hear the X clipboard's changes: on the UI thread that
// made each receiver, as a window's clipboard-update message would reach it.
class ClipboardNoticeDesktop final : public Desktop {
 public:
  std::uint32_t own_process() const override { return model().own_process(); }
  DesktopWindowId foreground() const override { return model().foreground(); }
  std::optional<DesktopWindow> window(DesktopWindowId id) const override { return model().window(id); }
  DesktopWindowId window_from_point(PixelPoint point) const override { return model().window_from_point(point); }
  tl::expected<HookId, std::string> create_receiver(ReceiverProc proc) override {
    auto id = model().create_receiver(proc);
    if (id) {
      std::lock_guard lock(mutex_);
      receivers_.emplace(*id, Receiver{std::move(proc), UiThread::current()});
    }
    return id;
  }
  tl::expected<HookId, std::string> register_power_notification(HookId receiver) override {
    return model().register_power_notification(receiver);
  }
  tl::expected<HookId, std::string> hook_window_events(WindowEvent first, WindowEvent last, bool own_process_only,
                                                       WindowEventProc proc) override {
    return model().hook_window_events(first, last, own_process_only, std::move(proc));
  }
  tl::expected<HookId, std::string> hook_mouse(MouseProc proc) override { return model().hook_mouse(std::move(proc)); }
  bool release(HookId id) override {
    {
      std::lock_guard lock(mutex_);
      receivers_.erase(id);
    }
    return model().release(id);
  }
  void set_foreground(DesktopWindowId id) override { model().set_foreground(id); }
  void restore_window(DesktopWindowId id) override { model().restore_window(id); }

  // From the clipboard's reading thread.
  void clipboard_changed() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, receiver] : receivers_) {
      if (receiver.ui == nullptr) continue;
      // A receiver released before its turn comes hears nothing.
      (void)receiver.ui->post([this, id = id] {
        ReceiverProc proc;
        {
          std::lock_guard lock(mutex_);
          const auto it = receivers_.find(id);
          if (it == receivers_.end()) return;
          proc = it->second.proc;
        }
        proc(Broadcast::clipboard_update);
      });
    }
  }

 private:
  static DesktopModel& model() { return desktop_model(); }

  struct Receiver {
    ReceiverProc proc;
    UiThread* ui;
  };
  std::mutex mutex_;
  std::map<HookId, Receiver> receivers_;
};

ClipboardNoticeDesktop& notice_desktop() {
  static ClipboardNoticeDesktop* desktop = new ClipboardNoticeDesktop();
  return *desktop;
}

// The display's desktop, monitors, pointer and refresh; lives for the process.
std::unique_ptr<X11System>& chosen_system() {
  static std::unique_ptr<X11System> system;
  return system;
}

// The clipboard's change notice reaches the receivers of whichever desktop was chosen.
void clipboard_changed() {
  if (chosen_system()) {
    chosen_system()->broadcast(Broadcast::clipboard_update);
  } else {
    notice_desktop().clipboard_changed();
  }
}
#endif

#ifdef _WIN32
std::unique_ptr<Clipboard>& chosen_clipboard() {
  static std::unique_ptr<Clipboard> clipboard;
  return clipboard;
}

// The models' maker, for a holder whose hot-key thread could not start.
std::shared_ptr<GlobalShortcuts> (*model_shortcuts)() = nullptr;

std::shared_ptr<GlobalShortcuts> win32_or_model_shortcuts() {
  if (auto holder = windows::make_win32_global_shortcuts()) return holder;
  return model_shortcuts();
}

// Kept for the whole run, as the windows it made are.
std::unique_ptr<Win32Windows>& chosen_windows() {
  static std::unique_ptr<Win32Windows>* windows = new std::unique_ptr<Win32Windows>();
  return *windows;
}
#endif

}  // namespace

const Facilities& choose_facilities() {
#ifdef _WIN32
  // Physical pixels also for a run without the manifest that declares per-monitor awareness;
  // the system takes this only before the process has made any window.
  (void)windows::ensure_per_monitor_dpi_awareness();
#endif
  Facilities facilities = model_facilities();
#ifndef _WIN32
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    facilities.name = "models (no display)";
  } else if (auto keyboard = open_x11_keyboard(display, [] {
               std::fputs("quillet: the X display went away; hot keys, the clipboard and typed keys are off\n",
                          stderr);
             });
             !keyboard) {
    facilities.name = "models (" + keyboard.error() + ")";
  } else {
    chosen_keyboard() = std::move(*keyboard);
    facilities.name = "models, X11 shortcuts";
    facilities.make_global_shortcuts = []() { return make_x11_global_shortcuts(chosen_keyboard()); };
    if (auto system = open_x11_system(display)) {
      chosen_system() = std::move(*system);
      facilities.desktop = &chosen_system()->desktop();
      facilities.monitors = &chosen_system()->monitors();
      facilities.pointer = &chosen_system()->pointer();
      facilities.vsync = &chosen_system()->vsync();
      facilities.name += ", X11 desktop";
      // The caret of the window in front: its process's focused accessible object.
      if (auto accessibility = open_atspi_accessibility(foreground_of(*facilities.desktop))) {
        chosen_accessibility() = std::move(*accessibility);
        facilities.accessibility = chosen_accessibility().get();
        facilities.name += ", AT-SPI carets";
      }
    } else {
      facilities.name += " (desktop: " + system.error() + ")";
    }
    if (auto clipboard = open_x11_clipboard(display, clipboard_changed)) {
      chosen_clipboard() = std::move(*clipboard);
      facilities.clipboard = chosen_clipboard().get();
      if (!chosen_system()) facilities.desktop = &notice_desktop();
      facilities.name += ", X11 clipboard";
    } else {
      facilities.name += " (clipboard: " + clipboard.error() + ")";
    }
    if (auto input = open_x11_input(display)) {
      chosen_input() = std::move(*input);
      facilities.input = chosen_input().get();
      facilities.name += ", X11 input";
    } else {
      facilities.name += " (input: " + input.error() + ")";
    }
    // The program's own run reads nothing from the model's call log.
    window_model().keep_calls(false);
    if (auto windows = open_x11_windows(display, window_model())) {
      chosen_windows() = std::move(*windows);
      facilities.windows = chosen_windows().get();
      install_page_window_host(chosen_windows().get());
      facilities.name += ", X11 windows";
    } else {
      facilities.name += " (windows: " + windows.error() + ")";
    }
  }
#else
  // The desktop (receivers, hooks, other programs' windows), other programs' carets, the
  // clipboard, hot keys, input, the registry and Direct3D are the system's, and below them the
  // program's own windows, monitors, pointer, refresh and settings; the rest are the models.
  facilities.name = "models, win32 desktop, hot keys, input, registry, carets";
  facilities.desktop = &windows::win32_desktop();
  model_shortcuts = facilities.make_global_shortcuts;
  facilities.make_global_shortcuts = win32_or_model_shortcuts;
  facilities.input = &windows::win32_input();
  facilities.registry = &windows::win32_registry();
  facilities.accessibility = &windows::win32_accessibility();
  // Graphics are Direct3D's (a device that cannot be made sends the materials to their solid
  // colour, with the reason).
  static std::unique_ptr<windows::D3d11Gpu> gpu = windows::make_d3d11_gpu();
  facilities.gpu = gpu.get();
  facilities.name += ", Direct3D 11";
  // The desktop behind the liquid glass, through the Magnification API; where the system has
  // none (Wine), the sampler's sinks fail and the glass takes its solid colour with the reason.
  facilities.magnifier = &windows::win32_magnifier();
  facilities.name += ", magnifier";
  // The composition is Windows.UI.Composition's for the program's own windows; what it refuses
  // (as Wine does) reaches the material status with the refused call.
  static const std::unique_ptr<Composition> composition = windows::make_win32_composition([](WindowHandle window) {
    return chosen_windows() ? chosen_windows()->native(window) : std::uintptr_t{0};
  });
  facilities.composition = composition.get();
  facilities.name += ", Windows.UI.Composition";
  if (auto clipboard = windows::open_win32_clipboard()) {
    chosen_clipboard() = std::move(*clipboard);
    facilities.clipboard = chosen_clipboard().get();
    facilities.name += ", win32 clipboard";
  } else {
    facilities.name += " (clipboard: " + clipboard.error() + ")";
  }
  // The program's windows, the monitors, pointer, refresh and settings are the system's too.
  facilities.monitors = &windows::win32_monitors();
  facilities.pointer = &windows::win32_pointer();
  facilities.vsync = &windows::win32_vsync();
  facilities.settings = &windows::win32_settings();
  facilities.name += ", win32 monitors, pointer, refresh, settings";
  // The program's own run reads nothing from the model's call log.
  window_model().keep_calls(false);
  if (auto windows = open_win32_windows(window_model())) {
    chosen_windows() = std::move(*windows);
    facilities.windows = chosen_windows().get();
    facilities.name += ", win32 windows";
    // The browser's page windows become children of these.
    static const auto pages = platform::windows::make_win32_page_window_host(
        [](WindowHandle window) { return chosen_windows() ? chosen_windows()->native(window) : 0; });
    install_page_window_host(pages.get());
  } else {
    facilities.name += " (windows: " + windows.error() + ")";
  }
#endif
  install_facilities(std::move(facilities));
  return installed_facilities();
}

}  // namespace platform
