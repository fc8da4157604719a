// A stand-in for the Windows Runtime's composition, for tests where the system has none (Wine):
// the compositor and every object it makes answer the interfaces the composition back end calls,
// and each call is recorded in order as one line, "Object#n.Method(arguments)", objects named
// by their kind and the order they were made in. The effect factory reads the program's effect
// graph through its interop faces as the system does and records what it read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32_composition.hpp"

namespace platform::windows::testing {

class RecordingActivation final : public WinrtActivation {
 public:
  HResult activate_instance(std::wstring_view class_id, void** instance) override;
  HResult activation_factory(std::wstring_view class_id, const _GUID& iid, void** factory) override;
  HResult create_dispatcher_queue_controller(void** controller) override;

  // The recorded calls, oldest first.
  std::vector<std::string> calls;
  // Refuses activating the compositor with this code.
  std::optional<HResult> refuse_compositor;
  // Whether the calling thread has a dispatcher queue already.
  bool thread_queue = false;

  // For the stand-in's objects.
  void record(std::string line) { calls.push_back(std::move(line)); }
  std::string name_of(const void* identity) const;
  std::string name_new(const void* identity, const std::string& kind);
  void forget(const void* identity) { names_.erase(identity); }
  std::uint64_t live = 0;  // stand-in objects not yet released

 private:
  std::map<const void*, std::string> names_;
  std::map<std::string, int> counts_;
};

}  // namespace platform::windows::testing
