/*
 * Runs the server's side of a TLS connection with OpenSSL on a non-blocking descriptor. Accept
 * takes the socket over and finishes the handshake; after that Send and ReadLine try their
 * operation first and wait in PollFor only when OpenSSL asks for it, up to a deadline fixed at the
 * start. ReadLine collects decrypted bytes in buffer_, from which lines are cut, and a lasting
 * read failure sets closed_.
 */
#include "tls_line_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace biocompat::bot::testing {

using Clock = std::chrono::steady_clock;

std::unique_ptr<TlsLineSocket> TlsLineSocket::Accept(LineSocket socket, const std::filesystem::path& cert,
                                                     const std::filesystem::path& key, Seconds timeout,
                                                     bool request_client_cert)
{
    std::unique_ptr<TlsLineSocket> tls(new TlsLineSocket);
    // From here the object owns the descriptor, so the early returns and the throw below release
    // everything through the destructor. Non-blocking mode keeps OpenSSL from sitting in a call
    // past the deadline.
    tls->fd_ = socket.Release();
    ::fcntl(tls->fd_, F_SETFL, ::fcntl(tls->fd_, F_GETFL) | O_NONBLOCK);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    tls->context_ = context;
    if (SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the test server cannot use " + cert.string());
    // The callback's 1 overrides a failed chain check, so a self-signed client certificate passes.
    // SSL_VERIFY_PEER alone also lets a client without one finish the handshake.
    if (request_client_cert)
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    SSL* ssl = SSL_new(context);
    tls->ssl_ = ssl;
    SSL_set_fd(ssl, tls->fd_);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    for (;;) {
        const int result = SSL_accept(ssl);
        if (result == 1) return tls;
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return nullptr;
        if (PollFor(tls->fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline) <= 0) return nullptr;
    }
}

TlsLineSocket::~TlsLineSocket()
{
    // SSL_set_fd leaves the descriptor to the caller, so SSL_free does not close it and it is
    // closed separately, last.
    if (ssl_ != nullptr) SSL_free(static_cast<SSL*>(ssl_));
    if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
    if (fd_ >= 0) ::close(fd_);
}

void TlsLineSocket::Send(std::string_view line)
{
    const std::string bytes = std::string(line) + "\r\n";
    const auto deadline = Clock::now() + 5s;
    std::size_t sent = 0;
    // A retry must repeat the same bytes, so sent moves only after a success.
    while (sent < bytes.size()) {
        std::size_t written = 0;
        const int result =
            SSL_write_ex(static_cast<SSL*>(ssl_), bytes.data() + sent, bytes.size() - sent, &written);
        if (result == 1) {
            sent += written;
            continue;
        }
        if (SSL_get_error(static_cast<SSL*>(ssl_), result) != SSL_ERROR_WANT_WRITE &&
            SSL_get_error(static_cast<SSL*>(ssl_), result) != SSL_ERROR_WANT_READ)
            return;
        if (PollFor(fd_, POLLOUT, deadline) <= 0) return;
    }
}

std::optional<std::string> TlsLineSocket::ReadLine(Seconds timeout)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    for (;;) {
        // One read can bring several lines, so the buffer is served before the connection is read
        // or found closed.
        if (auto line = TakeLine(buffer_)) return line;
        if (closed_) return std::nullopt;
        char chunk[4096];
        std::size_t got = 0;
        // Reading comes before polling because OpenSSL may already hold decrypted bytes that poll
        // cannot see.
        const int result = SSL_read_ex(static_cast<SSL*>(ssl_), chunk, sizeof chunk, &got);
        if (result == 1) {
            buffer_.append(chunk, got);
            continue;
        }
        const int error = SSL_get_error(static_cast<SSL*>(ssl_), result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (PollFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline) <= 0)
                return std::nullopt;
            continue;
        }
        // A timeout returns above without setting this, so the caller may try again; any other
        // failure, the peer's orderly close included, is final.
        closed_ = true;
        return std::nullopt;
    }
}

std::string TlsLineSocket::PeerFingerprint() const
{
    // This call returns a reference of its own, hence the X509_free below.
    X509* peer = SSL_get1_peer_certificate(static_cast<SSL*>(ssl_));
    if (peer == nullptr) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    X509_digest(peer, EVP_sha256(), digest, &length);
    X509_free(peer);
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        // The colon goes before each byte but the first: 0A and FF give "0A:FF".
        text += (text.empty() ? "" : ":") + std::string(hex);
    }
    return text;
}

}  // namespace biocompat::bot::testing
