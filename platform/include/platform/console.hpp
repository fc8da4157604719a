// The standard streams of a console program: standard input as a handle, whether a stream
// shows on a terminal, and standard input read line by line on a thread of its own.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/descriptor.hpp"

namespace platform {

// Not owned: the process keeps it open.
NativeHandle standard_input();

bool is_terminal(std::FILE* stream);

class InputLines {
 public:
  // `on_line` runs on the reader's thread for every line of standard input, without its line
  // end; a line longer than kMaxLine is dropped. Reading ends at the end of the input or when
  // the reader is dropped.
  static tl::expected<std::unique_ptr<InputLines>, std::string> start(std::function<void(const std::string&)> on_line);
  static constexpr std::size_t kMaxLine = 4096;

  ~InputLines();
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;

  struct Impl;

 private:
  explicit InputLines(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
