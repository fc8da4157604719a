// A local HTTPS server for tests: a certificate for 127.0.0.1 made at start (its file is the
// trusted root the client is given), fixed replies per path, and replies that stop part way and
// hold the connection open until the server ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace quillet::updates::test_support {

struct Reply {
  int status = 200;
  std::string body;
  // Only this many bytes of the body are sent, then nothing more (the connection stays open).
  std::size_t stall_after = std::string::npos;
};

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string origin() const;
  std::uint16_t port() const;
  const std::filesystem::path& ca_file() const { return ca_file_; }

  void route(const std::string& path, Reply reply);
  // Paths requested so far, in order.
  std::vector<std::string> requests() const;
  // Waits (real time, bounded) until `count` replies have stalled.
  bool wait_stalled(std::size_t count) const;
  // Stalled replies send the rest of their bodies.
  void release_stalled();

 private:
  struct Impl;
  friend struct Impl;
  std::unique_ptr<Impl> impl_;
  ::test_support::TempFolder folder_{"quillet-https"};
  std::filesystem::path ca_file_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
  std::size_t stalled_ = 0;
  std::thread thread_;
};

}  // namespace quillet::updates::test_support
