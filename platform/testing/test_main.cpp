// The start of every test binary: the models stand behind every desktop facility, then
// GoogleTest runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/testing/models.hpp"

#ifdef _WIN32
namespace {

// A crash on any thread ends the binary with status 3, as abort() does. Left to the system, Wine
// hands it to its debugger, whose end of the process often reads as success (status 0).
LONG WINAPI end_on_crash(EXCEPTION_POINTERS* info) {
  const auto& record = *info->ExceptionRecord;
  std::fprintf(stderr, "unhandled exception 0x%08lx at %p\n", static_cast<unsigned long>(record.ExceptionCode),
               record.ExceptionAddress);
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  ::SetUnhandledExceptionFilter(end_on_crash);
#endif
  platform::install_models();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
