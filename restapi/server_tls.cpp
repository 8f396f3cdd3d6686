/*
 * Takes an accepted socket through its TLS handshake and hands the encrypted stream to an HTTP/2
 * or HTTP/1.1 connection, as ALPN decided. The context built by NewTlsContext carries the
 * certificate, the key and the ALPN callback. TlsHandshake holds the socket until the handshake
 * ends, then moves its stream into the new connection, which takes its place in the server before
 * it starts. Pending operations keep the object alive through shared_from_this, so it has to be
 * owned by a shared_ptr before Start.
 */
#include <openssl/ssl.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "restapi/server_conn.h"

namespace vusk::restapi {
namespace {

// A TLS connection until its handshake is done; then HTTP/2 or HTTP/1.1 as ALPN chose.
class TlsHandshake : public Impl::Conn, public std::enable_shared_from_this<TlsHandshake> {
 public:
  TlsHandshake(Impl& server, tcp::socket socket, std::string peer)
      : server_(server), stream_(TcpStream(std::move(socket)), *server.tls), peer_(std::move(peer)) {}
  ~TlsHandshake() override {
    server_.EndHandshake(seq);
    server_.Remove(this);
  }

  void Start() override {
    server_.BeginHandshake(shared_from_this());
    // A client that stalls mid-handshake runs into this deadline and ends in the error branch
    // below.
    Lowest(stream_).expires_after(server_.options.read_header_timeout);
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      self->server_.EndHandshake(self->seq);
      if (ec) {
        self->server_.LogInfo("http: TLS handshake error from " + self->peer_ + ": " + ec.message());
        beast::error_code ignored;
        Lowest(self->stream_).socket().close(ignored);
        return;
      }
      const unsigned char* proto = nullptr;
      unsigned int len = 0;
      SSL_get0_alpn_selected(self->stream_.native_handle(), &proto, &len);
      // The name has no terminating zero, so the length is checked before the bytes. Without ALPN
      // the length is 0 and the connection becomes HTTP/1.1.
      if (len == 2 && std::memcmp(proto, "h2", 2) == 0) {
        auto conn = NewHttp2Conn(self->server_, std::move(self->stream_));
        self->server_.Replace(self->seq, conn);
        conn->Start();
      } else {
        auto conn = NewHttp1Conn(self->server_, std::move(self->stream_));
        self->server_.Replace(self->seq, conn);
        conn->Start();
      }
    });
  }

  void CloseIfIdle() override {
    asio::post(Lowest(stream_).get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      Lowest(self->stream_).socket().close(ec);
    });
  }

 private:
  Impl& server_;
  TlsStream stream_;
  std::string peer_;
};

constexpr long kSessionCacheSize = 256;

int SelectALPN(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  // Each name follows its length byte: 1 + 2 + 1 + 8 = 12 bytes, and the - 1 below drops the
  // literal's zero. h2 stands first, so it wins when the client offers both.
  static const unsigned char kProtocols[] = "\x02h2\x08http/1.1";
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kProtocols, sizeof(kProtocols) - 1, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    // The handshake goes on without ALPN instead of failing.
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::shared_ptr<Impl::Conn> NewTlsHandshake(Impl& server, tcp::socket socket, std::string peer) {
  return std::make_shared<TlsHandshake>(server, std::move(socket), std::move(peer));
}

base::Result<std::unique_ptr<ssl::context>> NewTlsContext(const KeyPair& pair) {
  auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* ctx = tls->native_handle();
  boost::system::error_code ec;
  tls->use_certificate_chain(asio::buffer(pair.cert_pem), ec);
  if (!ec) tls->use_private_key(asio::buffer(pair.key_pem), ssl::context::pem, ec);
  if (ec) return {nullptr, base::NewFailure("tls: " + ec.message())};
  SSL_CTX_set_alpn_select_cb(ctx, &SelectALPN, nullptr);
  // Idle connections hold no record buffers, and the session cache stays small: a flood of
  // handshakes leaves neither behind.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_sess_set_cache_size(ctx, kSessionCacheSize);
  return {std::move(tls), nullptr};
}

}  // namespace vusk::restapi
