// A stand-in for the main page of quillet.exe run with QUILLET_WEBVIEW=none, itself a Windows
// program (the bridge serves only programs of our own user, which under Wine are Wine's): it
// attaches as the page would (the events socket with its token, "agent-request" listened to,
// then agent_ready), prints "ready", and answers the agent's status, list, search, read and
// create requests from the program's own store (agent_query, agent_document, storage_save) as
// the main page does; other requests are refused as unavailable.
//   fake_page.exe <page address, as the program prints it>
// With a command and its body after the address, it calls that one command as the page, prints
// the answer and ends (status 1 on a refusal).
//   fake_page.exe <page address> <command> <JSON body>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <random>
#include <string>

#include "json/codec.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Set once by main from the page address, before the first call, and only read afterwards. host
// keeps the port, since it also serves as the Host header and the origin.
std::string port;
std::string host;
std::string token;

// Opens a new connection for each command and blocks until the whole answer is in. Any status but
// 200 is thrown with its headers and body in the text, so callers get only bodies of accepted
// commands.
std::string call(const std::string& command, const std::string& body) {
  asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  stream.connect(resolver.resolve("127.0.0.1", port));
  http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
  req.set(http::field::host, host);
  req.set(http::field::origin, "http://" + host);
  req.set("X-Quillet-Window-Token", token);
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  // Sets the content length from the body, so it has to follow the assignment above.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  if (res.result_int() != 200) {
    std::string fields;
    for (const auto& f : res.base()) fields += std::string(f.name_string()) + "=" + std::string(f.value()) + ";";
    throw std::runtime_error(command + ": " + std::to_string(res.result_int()) + " [" + fields + "] " + res.body());
  }
  return res.body();
}

// A missing key, a value that isn't a string and a node that isn't an object all give an empty
// string, so callers need no checks of their own but can't tell these apart.
std::string field(const json::Value& object, const char* key) {
  const auto* found = object.is_object() ? object.as_object().find(key) : nullptr;
  return found && found->is_string() ? found->as_string() : std::string();
}

// The result includes the surrounding quotes, so it is spliced into the JSON texts below without
// adding any.
std::string quoted(const std::string& text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

std::string fresh_page_id() {
  std::random_device random;
  char id[40];
  // Random digits in the form of a version 4 UUID: the fixed 4 is the version and the fixed a the
  // variant. It takes 36 characters and the terminator, which fit in the 40.
  std::snprintf(id, sizeof id, "%08x-%04x-4%03x-a%03x-%08x%04x", random(), random() & 0xffff, random() & 0xfff,
                random() & 0xfff, random(), random() & 0xffff);
  return id;
}

// The plain text of a document: its text nodes, a line between blocks.
void text_of(const json::Value& node, std::string& out) {
  if (!node.is_object()) return;
  if (field(node, "type") == "text") out += field(node, "text");
  if (const auto* content = node.as_object().find("content"); content && content->is_array()) {
    bool first = true;
    for (const auto& child : content->as_array()) {
      // Only direct children of the doc node are parted by a newline. Two paragraphs "a" and "b"
      // give "a\nb", but two blocks nested in one child run together as "ab".
      if (!first && field(node, "type") == "doc") out += "\n";
      first = false;
      text_of(child, out);
    }
  }
}

std::string created(const json::Value& op, const std::string& request_id) {
  const std::string id = fresh_page_id();
  const std::string title = quoted(field(op, "title"));
  const std::string text = field(op, "text");
  const std::string paragraph = text.empty() ? R"({"type":"paragraph"})"
                                             : R"({"type":"paragraph","content":[{"type":"text","text":)" + quoted(text) + "}]}";
  const std::string page = R"({"pageId":")" + id + R"(","schemaVersion":1,"revision":1,"title":)" + title +
                           R"(,"document":{"type":"doc","content":[)" + paragraph + "]}}";
  (void)call("storage_save", R"({"requestId":)" + quoted("save-" + request_id) + R"(,"page":)" + page + "}");
  // Reached only when storage_save was accepted, because a refusal throws out of this function and
  // answer reports it as an internal error.
  return R"({"state":"saved","data":{"pageId":")" + id + R"(","revision":1,"state":"daily","title":)" + title + "}}";
}

std::string read_page(const json::Value& op) {
  const std::string found = call("agent_document", R"({"id":)" + quoted(field(op, "id")) + "}");
  const auto document = json::parse(found);
  // This covers an accepted answer that holds no object. A refused agent_document call throws
  // instead and doesn't become notFound.
  if (!document || !document->is_object()) {
    return R"({"state":"notApplied","data":null,"error":{"category":"notFound","message":"Page not found"}})";
  }
  const auto* page = document->as_object().find("page");
  std::string text;
  if (page && page->is_object()) {
    if (const auto* tree = page->as_object().find("document")) text_of(*tree, text);
  }
  std::string data = page ? json::to_text(*page) : "{}";
  // Takes off the closing brace so that more members can follow: {"pageId":"a"} becomes
  // {"pageId":"a","state":"daily","text":"hi"}.
  data.pop_back();
  data += R"(,"state":)" + quoted(field(*document, "state")) + R"(,"text":)" + quoted(text) + "}";
  return R"({"state":"read","data":)" + data + "}";
}

void answer(const json::Value& request) {
  const std::string id = field(request, "requestId");
  const auto* op = request.as_object().find("operation");
  // A type that isn't empty means op was found, which is why the branches below dereference it
  // unchecked. Without an operation the request falls through to notAvailable.
  const std::string type = op ? field(*op, "type") : "";
  std::string outcome;
  try {
    if (type == "status") {
      outcome = R"({"state":"read","data":{"currentPage":null,"writable":true,"editorReady":false,"storageReady":true}})";
    } else if (type == "list" || type == "search") {
      // A list is sent as a search with an empty query. Both ask for one batch of at most 50
      // entries from the start.
      const std::string query = type == "search" ? field(*op, "query") : "";
      const std::string data = call("agent_query", R"({"query":)" + quoted(query) + R"(,"scope":)" +
                                                       quoted(field(*op, "scope")) + R"(,"offset":0,"limit":50,"live":[]})");
      outcome = R"({"state":"read","data":)" + data + "}";
    } else if (type == "create") {
      outcome = created(*op, id);
    } else if (type == "read") {
      outcome = read_page(*op);
    } else {
      outcome = R"({"state":"notApplied","data":null,"error":{"category":"notAvailable","message":"Not available in the test page"}})";
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake page: %s\n", error.what());
    // A failed command still becomes an outcome, so the request gets its answer and the loop in
    // main goes on. The agent_resolve call lies outside the try, so its failure ends the program.
    outcome = R"({"state":"notApplied","data":null,"error":{"category":"internal","message":"test page failed"}})";
  }
  (void)call("agent_resolve", R"({"requestId":")" + id + R"(","outcome":)" + outcome + "}");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  const std::string address = argv[1];
  const auto authority = address.find("//") + 2;
  const auto path = address.find('/', authority);
  host = address.substr(authority, path - authority);
  port = host.substr(host.find(':') + 1);
  token = address.substr(address.find("#token=") + 7);
  if (argc == 4) {
    try {
      std::printf("%s\n", call(argv[2], argv[3]).c_str());
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "fake page: %s\n", error.what());
      return 1;
    }
  }
  try {
    asio::io_context io;
    tcp::resolver resolver(io);
    websocket::stream<tcp::socket> ws(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
    // The decorator adds the origin to the upgrade request, so it must be set before the handshake
    // sends that request.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(http::field::origin, "http://" + host); }));
    ws.handshake(host, "/events");
    ws.text(true);
    ws.write(asio::buffer(R"({"token":")" + token + R"("})"));
    ws.write(asio::buffer(std::string(R"({"listen":{"event":"agent-request","id":1,"target":{"kind":"Any"}}})")));
    (void)call("agent_ready", R"({"closing":false})");
    // Printed only once agent_ready was accepted, as a refusal would have thrown. The flush lets a
    // waiting script see the line even when the output goes to a pipe or file, where it would be
    // buffered.
    std::printf("fake page: ready\n");
    std::fflush(stdout);
    // Requests are handled one at a time: the next event is read only after the current answer was
    // delivered. The loop has no exit of its own, so a closed socket ends it by an exception and
    // the status is 1.
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      const auto message = json::parse(beast::buffers_to_string(buffer.data()));
      if (!message || !message->is_object()) continue;
      if (field(*message, "event") != "agent-request") continue;
      if (const auto* payload = message->as_object().find("payload")) answer(*payload);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake page: %s\n", error.what());
    return 1;
  }
}
