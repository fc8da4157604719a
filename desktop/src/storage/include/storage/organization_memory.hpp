// What page organization keeps in the open store between its calls (undo tokens). The store
// starts it empty, never reads it itself, and drops it at exit.
#pragma once

namespace quillet::storage {

struct OrganizationMemory {};

}  // namespace quillet::storage
