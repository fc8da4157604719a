// The Magnification API behind the magnifier facility, for the choice: magnification.dll and
// its entry points loaded when the sampler first initialises (a system without them, as Wine,
// refuses initialize() and the sampler fails its sinks), host windows with their "Magnifier"
// child made, moved, filtered and painted on the calling thread, and the screen's top-level
// windows from EnumWindows.
#pragma once

#include <memory>
#include <string>

#include "platform/magnifier.hpp"

namespace platform::windows {

class Win32Magnifier : public Magnifier {
 public:
  // Why the last initialize() refused, for the log and for tests; empty after a success.
  virtual std::string refusal() const = 0;
};

// `library` empty: System32's magnification.dll, and no other. A path: that file (tests).
std::unique_ptr<Win32Magnifier> make_win32_magnifier(std::wstring library = {});

// The process's one, as the choice installs it.
Win32Magnifier& win32_magnifier();

}  // namespace platform::windows
