// The order of a thread's end under MinGW-w64. A thread_local lives in libgcc's emulated TLS,
// whose storage a winpthreads key destructor frees; libstdc++ runs the thread_local destructors
// from a key destructor of its own. Key destructors run in the order the keys were made, and the
// storage's key is made at the first thread_local access, before any destructor is registered:
// the destructors then ran over freed storage. Registering a destructor at start-up, before any
// thread_local is touched, makes libstdc++'s key first, so its destructors run while the thread's
// storage is still whole.
#include <cxxabi.h>

namespace {

void nothing(void*) {}

[[gnu::constructor(101)]] void order_thread_exit() { __cxxabiv1::__cxa_thread_atexit(nothing, nullptr, nullptr); }

}  // namespace

// Named by the link options of base, so that every program that links base takes this file.
extern "C" void quillet_thread_exit_order() {}
