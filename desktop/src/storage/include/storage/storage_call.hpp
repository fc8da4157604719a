// "The storage call", the only way the program's operations reach the store: one closure on the
// blocking pool under the storage mutex, resuming the caller with its answer.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "storage/storage.hpp"
#include "base/try.hpp"

namespace quillet::storage {

// Runs `operation` as one closure on `pool` (the blocking pool) and resumes the caller with its
// answer. A closure that throws or is dropped answers "保存服务不可用" (a throwing operation
// also poisons the mutex for good).
template <class Executor, class F>
asio::awaitable<StorageResult<F>> storage_call(Storage& storage, Executor pool, F operation) {
  using Result = StorageResult<F>;
  // The spawned awaitable is built in a statement of its own: g++ 12 frees captured strings
  // too early when the co_await shares a full-expression with the temporary lambda.
  auto body = [&storage, operation = std::move(operation)]() mutable -> asio::awaitable<Result> {
    co_return storage.run(operation);
  };
  auto spawned = asio::co_spawn(pool, std::move(body), asio::use_awaitable);
  try {
    Result result = co_await std::move(spawned);
    co_return result;
  } catch (...) {
  }
  co_return base::fail(kStorageUnavailableText);
}

}  // namespace quillet::storage
