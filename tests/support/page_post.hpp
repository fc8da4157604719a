// Test support: a page's calls to a program that runs without a browser. The program prints
// each window's page address ("webview LABEL URL"); a test posts commands with that page's token
// as the page would.
#pragma once

#include <string>

namespace quillet::test_support {

struct PageAddress {
  int port = 0;
  std::string token;
};

struct PostAnswer {
  int status = 0;
  std::string body;
};

// The address of `label`'s page in the program's standard output; port 0 when not printed.
PageAddress page_address(const std::string& output, const std::string& label);

// One POST /ipc/<command> over a fresh connection, read to its end; status 0 when no answer.
PostAnswer post_command(const PageAddress& page, const std::string& command, const std::string& body,
                        bool binary = false);

}  // namespace quillet::test_support
