// Threads with a stack size of our choosing, for work that needs more stack than the default.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// Runs `fn` on a new thread whose stack holds `stack_bytes`, and waits for it to end. Fails
// with the OS error when the thread cannot be created (fn has not run then). `fn` must not
// throw; the thread's name is cut to what the system keeps.
tl::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                                         std::function<void()> fn);

}  // namespace platform
