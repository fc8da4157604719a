// The test server: Asio with OpenSSL on one thread of its own, one coroutine per connection.
#include "updates/testing/https_server.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "base/asio.hpp"
#include <boost/asio/ssl.hpp>

namespace quillet::updates::test_support {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
namespace ssl = asio::ssl;

// Serves canned replies over HTTPS on a loopback port and records the path of each request it
// reads. The constructor makes a new certificate, writes it to a file that clients can take as
// their root, and starts the thread that runs the io_context, on which accept() spawns a serve()
// for every connection. Routes, requests and the stall count are shared with calling threads under
// the owner's mutex_. A reply with a stall_after goes out in two parts, the second once
// release_stalled() has cancelled the timer that serve() waits on.
struct Credentials {
  std::string certificate_pem;
  std::string key_pem;
};

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied out before the caller frees
  // the BIO.
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, as it signs itself. The "hash" key identifier is
  // computed from the subject's public key, so the key has to be set before that extension is
  // added.
  X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!extension) throw std::runtime_error("certificate extension");
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// True when both numbers of the certificate's ECDSA signature take all 32 bytes of P-256.
bool full_width_signature(const X509* certificate) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  // d2i_ECDSA_SIG moves the pointer it is given, hence a local one. BN_num_bytes leaves out
  // leading zero bytes, so a number below 2^248 counts as 31 bytes or fewer.
  const unsigned char* der = signature->data;
  ECDSA_SIG* numbers = d2i_ECDSA_SIG(nullptr, &der, signature->length);
  if (numbers == nullptr) throw std::runtime_error("certificate signature");
  const bool full = BN_num_bytes(ECDSA_SIG_get0_r(numbers)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(numbers)) == 32;
  ECDSA_SIG_free(numbers);
  return full;
}

// A self-signed certificate for 127.0.0.1 that is its own trusted root. The address is also a DNS
// name of it: Wine's certificate check matches the server's name against DNS names only.
Credentials make_credentials() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  if (!key || !certificate) throw std::runtime_error("certificate");
  // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
  X509_set_version(certificate, 2);
  // Each server's certificate is its own: a serial number and name of its own, so that a chain
  // built by a system that keeps the certificates it has seen (Wine's) finds this one.
  std::uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) throw std::runtime_error("serial");
  // The shift clears the top bit and the OR rules out zero: 0 becomes 1, and all ones become
  // 0x7fffffffffffffff, which still fits in eight bytes as a positive number.
  serial = (serial >> 1) | 1;
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial);
  char common_name[48];
  std::snprintf(common_name, sizeof common_name, "Quillet test server %016llx", static_cast<unsigned long long>(serial));
  // Starting an hour back lets a client whose clock is slightly behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509_set_issuer_name(certificate, name);
  add_extension(certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(certificate, NID_subject_key_identifier, "hash");
  add_extension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1");
  // Wine's certificate check rejects an ECDSA signature whose r or s is shorter than the curve's
  // 32 bytes (about one in 128 signatures); signing draws a new k each time, so sign again.
  do {
    // The signature covers all the fields set above, so nothing in the certificate may change
    // after this loop.
    if (X509_sign(certificate, key, EVP_sha256()) == 0) throw std::runtime_error("certificate signature");
  } while (!full_width_signature(certificate));

  Credentials out;
  BIO* cert_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, certificate);
  out.certificate_pem = bio_text(cert_bio);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(key_bio);
  BIO_free(key_bio);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

struct HttpsServer::Impl {
  explicit Impl(HttpsServer& owner, const Credentials& credentials)
      : owner(owner), tls(ssl::context::tls_server), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls.use_certificate_chain(asio::buffer(credentials.certificate_pem));
    tls.use_private_key(asio::buffer(credentials.key_pem), ssl::context::pem);
  }

  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Spawned rather than awaited, so a stalled connection doesn't keep the next one from being
      // accepted.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    try {
      ssl::stream<tcp::socket> stream(std::move(socket), tls);
      co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
      asio::streambuf buffer;
      co_await asio::async_read_until(stream, buffer, "\r\n\r\n", asio::use_awaitable);
      std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
      const auto first_space = head.find(' ');
      const auto second_space = head.find(' ', first_space + 1);
      // "GET /a.json HTTP/1.1" has its spaces at 3 and 11, so this takes 7 characters from 4:
      // "/a.json". The method is not looked at, and a query string stays part of the path.
      const std::string path = head.substr(first_space + 1, second_space - first_space - 1);
      Reply reply{404, "", std::string::npos};
      {
        // The lock ends before the next co_await, and the reply is a copy, so route() may replace
        // the entry while this one is being sent. Paths without a route are recorded too.
        std::lock_guard lock(owner.mutex_);
        owner.requests_.push_back(path);
        if (const auto found = owner.routes_.find(path); found != owner.routes_.end()) reply = found->second;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      // The length is that of the whole body even when the reply stalls: with 10 bytes and a
      // stall_after of 4, the client is told 10, gets 4 and waits for 6.
      if (reply.status != 204) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      out += "Connection: close\r\n\r\n";
      out += reply.body.substr(0, reply.stall_after);
      co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
      if (reply.stall_after != std::string::npos) {
        {
          // Counted once the first part is written. A caller woken here may release at once:
          // release_stalled() posts to this thread, which doesn't get to it before this coroutine
          // has stored its timer and begun to wait.
          std::lock_guard lock(owner.mutex_);
          ++owner.stalled_;
        }
        owner.changed_.notify_all();
        auto hold = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
        holds.push_back(hold);
        boost::system::error_code released;
        // The timer never expires in practice; cancelling it ends the wait with an error.
        // Redirecting that error keeps it from being thrown, which would skip the rest of the
        // body.
        co_await hold->async_wait(asio::redirect_error(asio::use_awaitable, released));
        co_await asio::async_write(stream, asio::buffer(reply.body.substr(reply.stall_after)), asio::use_awaitable);
      }
      co_await stream.async_shutdown(asio::use_awaitable);
    } catch (...) {
      // A client that went away, or the server ending.
    }
  }

  HttpsServer& owner;
  // Declared before the timers and the acceptor, which are bound to it, so it is built before them
  // and destroyed after them.
  asio::io_context io;
  // Only touched on the server's thread.
  std::vector<std::shared_ptr<asio::steady_timer>> holds;
  ssl::context tls;
  tcp::acceptor acceptor;
};

HttpsServer::HttpsServer() {
  const Credentials credentials = make_credentials();
  ca_file_ = folder_.path() / "ca.pem";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when the constructor returns.
  std::ofstream(ca_file_, std::ios::binary) << credentials.certificate_pem;
  impl_ = std::make_unique<Impl>(*this, credentials);
  // Spawned before the thread starts, since run() returns at once when there is no work.
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  thread_ = std::thread([this] { impl_->io.run(); });
}

HttpsServer::~HttpsServer() {
  // Stopping makes run() return even with an accept or a stalled reply pending; the join then
  // makes sure the thread is done with impl_ before it is destroyed.
  impl_->io.stop();
  thread_.join();
}

void HttpsServer::release_stalled() {
  // Posted because the timers belong to the server's thread. Replies that stall after this has run
  // need another call.
  asio::post(impl_->io, [impl = impl_.get()] {
    for (const auto& hold : impl->holds) hold->cancel();
    impl->holds.clear();
  });
}

std::uint16_t HttpsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }

void HttpsServer::route(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpsServer::wait_stalled(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // The count covers all stalls since the start, released ones included. The result is false if it
  // is not reached within 20 seconds.
  return changed_.wait_for(lock, 20s, [&] { return stalled_ >= count; });
}

}  // namespace quillet::updates::test_support
