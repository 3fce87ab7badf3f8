/*
 * Opens one client connection step by step and then carries bytes over it, each step a coroutine
 * that gives nothing on success or a sentence saying why it failed. The steps run in the order
 * Resolve, Connect, Handshake, then Read and Write, because each uses what the one before left in
 * the object: the server, its endpoints, the open socket. Time-outs work by closing the socket
 * under the pending operation; timed_out_ and closed_ then tell a passed deadline from a
 * deliberate stop. During the handshake OpenSSL callbacks record the server's first bytes and the
 * reason a certificate was refused, from which the failure text is made. Nothing resets closed_ or
 * those records, so an object serves one connection and a new attempt needs a new one.
 */
#include "hosts/bot/link/connection.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <utility>

#include "hosts/bot/irc/failure_hints.h"

namespace biocompat::bot {
namespace {

// Makes an awaited operation hand its error back as the first element of a tuple instead of
// throwing, so each step can turn it into its own text.
constexpr auto Tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Accepts IPv4 and IPv6 literals by trying to parse them; no name is looked up.
bool IsIpAddress(const std::string& host)
{
    asio::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

// Gives nothing for a missing certificate or a failed digest, so that neither can ever compare
// equal to a pinned fingerprint.
std::optional<std::array<std::uint8_t, 32>> CertificateDigest(X509* certificate)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned length = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1 ||
        length != digest.size())
        return std::nullopt;
    return digest;
}

// The first record header the server sends, to tell plain text from TLS.
void RecordHeader(int write, int, int content_type, const void* buffer, std::size_t length, SSL*, void* arg)
{
    // The string is the connection's first_record_header_. Once it is filled later records leave
    // it alone, and our own records are skipped by write == 0.
    auto& header = *static_cast<std::string*>(arg);
    if (write == 0 && content_type == SSL3_RT_HEADER && header.empty())
        header.assign(static_cast<const char*>(buffer), length);
}

// A server's plain text as one short, printable line.
std::string PrintableLine(std::string_view bytes)
{
    std::string line;
    // The cut at 200 bytes bounds what a server can put into one log line.
    for (const char c : bytes.substr(0, 200)) {
        if (c == '\r' || c == '\n') break;
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters. As it is, they pass unchanged and UTF-8 text stays readable.
        const auto byte = static_cast<unsigned char>(c);
        line += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return line;
}

bool LooksLikeText(std::string_view bytes)
{
    // Empty input is not text, so a server that sent nothing is not reported as having answered. A
    // TLS handshake record starts with byte 22, below 0x20, and fails the test; the five bytes
    // "ERROR" pass it.
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 || c == '\r' || c == '\n' || c == '\t';
    });
}

// A TLS record header: a content type from 20 (ChangeCipherSpec) to
// heartbeat (24), then version 3.x.
bool LooksLikeTlsRecord(std::string_view header)
{
    // Also covers the empty header of a server that closed without answering.
    if (header.size() < 3) return false;
    const auto type = static_cast<unsigned char>(header[0]);
    return type >= 20 && type <= 24 && header[1] == '\x03';
}

}  // namespace

std::string SecondsText(Duration duration)
{
    // The cast drops fractions: 1.9 seconds reads "1 s".
    return std::to_string(std::chrono::duration_cast<seconds>(duration).count()) + " s";
}

std::string FingerprintText(const std::array<std::uint8_t, 32>& digest)
{
    std::string text;
    for (const std::uint8_t byte : digest) {
        // Two digits and the terminating null. The 32 bytes give 64 digits and 31 colons, 95
        // characters in all.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        if (!text.empty()) text += ':';
        text += hex;
    }
    return text;
}

std::unique_ptr<asio::ssl::context> MakeTlsContext(const TlsSettings& settings)
{
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    // With these versions off, TLS 1.2 is the oldest one a handshake can settle on.
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    asio::error_code error;
    context->set_default_verify_paths(error);
    // The file adds to the system's authorities loaded above; it does not replace them.
    if (!settings.ca_file.empty()) {
        context->load_verify_file(settings.ca_file, error);
        if (error)
            throw std::runtime_error("cannot use --ca-file " + settings.ca_file + ": " + error.message());
    }
    if (!settings.client_cert.empty()) {
        context->use_certificate_chain_file(settings.client_cert, error);
        if (error)
            throw std::runtime_error("cannot use --client-cert " + settings.client_cert + ": " +
                                     error.message());
        // Without a separate key file, the key is expected in the same PEM file as the
        // certificate.
        const std::string& key = settings.client_key.empty() ? settings.client_cert : settings.client_key;
        context->use_private_key_file(key, asio::ssl::context::pem, error);
        if (error) throw std::runtime_error("cannot use the client key in " + key + ": " + error.message());
        // Catches a mismatched pair at start-up rather than as a failed handshake later.
        if (SSL_CTX_check_private_key(context->native_handle()) != 1)
            throw std::runtime_error("the client key in " + key + " does not belong to " +
                                     settings.client_cert);
    }
    return context;
}

Connection::Connection(asio::any_io_executor executor, asio::ssl::context& context, TlsSettings tls, Log& log)
    : executor_(executor), tls_(std::move(tls)), log_(log), resolver_(executor), stream_(executor, context)
{
}

std::shared_ptr<asio::steady_timer> Connection::Deadline(Duration timeout)
{
    // Cleared for each new operation, so the flag speaks of the latest deadline only.
    timed_out_ = false;
    auto timer = std::make_shared<asio::steady_timer>(executor_, timeout);
    // The handler holds a shared pointer to the connection, which therefore has to be owned by a
    // shared_ptr and lives at least until the wait ends. Cancelling or destroying the timer ends
    // the wait with an error, and the socket is left alone.
    timer->async_wait([self = shared_from_this()](asio::error_code error) {
        if (error) return;
        self->timed_out_ = true;
        self->Abort();
    });
    return timer;
}

void Connection::Close()
{
    // Set before the abort, so that a step woken by it finds the flag and says "stopped" rather
    // than giving the socket's error. Calling Close again does no harm.
    closed_ = true;
    Abort();
}

void Connection::Abort()
{
    // During name resolution there is no open socket to close, so the lookup has to be cancelled
    // by itself.
    resolver_.cancel();
    // Shutting down a socket that is not open or not connected fails, which is expected here:
    // Connect calls this before its first attempt too.
    asio::error_code ignored;
    stream_.next_layer().shutdown(asio::socket_base::shutdown_both, ignored);
    stream_.next_layer().close(ignored);
}

// OpenSSL calls this during the handshake for the certificates of the chain; depth 0 is the
// server's own and higher depths are its issuers. Returning false ends the handshake, and the
// reason left in verify_error_ is what HandshakeFailure reports and certificate_refused() tests.
bool Connection::Verify(bool preverified, asio::ssl::verify_context& context)
{
    X509_STORE_CTX* store = context.native_handle();
    const int depth = X509_STORE_CTX_get_error_depth(store);
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    if (tls_.fingerprint) {
        // Pinned: the chain and the name do not matter, only the server's own certificate.
        if (depth > 0) return true;
        const auto digest = CertificateDigest(certificate);
        // The match overrides preverified, so a self-signed or expired certificate passes as long
        // as it is the pinned one.
        if (digest && *digest == *tls_.fingerprint) return true;
        verify_error_ = "certificate fingerprint " +
                        (digest ? FingerprintText(*digest) : std::string("unknown")) +
                        " is not the one given with --fingerprint";
        return false;
    }
    // Keeps the first error.
    if (!preverified && verify_error_.empty())
        verify_error_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    // Kept for the "TLS verified" log line in Handshake; a subject longer than the buffer is cut.
    if (preverified && depth == 0 && certificate != nullptr) {
        char subject[256];
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
        peer_subject_ = subject;
    }
    return preverified;
}

std::optional<Error> Connection::PrepareVerification(const std::string& host)
{
    SSL* ssl = stream_.native_handle();
    SSL_set_msg_callback(ssl, RecordHeader);
    SSL_set_msg_callback_arg(ssl, &first_record_header_);
    // SNI carries host names only, so an address is not sent.
    if (!IsIpAddress(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
    // Comes before the fingerprint: when both are set, nothing is checked.
    if (tls_.insecure) {
        stream_.set_verify_mode(asio::ssl::verify_none);
        return std::nullopt;
    }
    stream_.set_verify_mode(asio::ssl::verify_peer);
    // OpenSSL checks the name itself as part of the chain check, and a mismatch reaches Verify as
    // preverified being false. A pinned certificate needs no name.
    if (!tls_.fingerprint) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // Refuses wildcards that cover part of a label, such as "f*.example.org"; "*.example.org"
        // still matches one whole label.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int ok = IsIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                         : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        if (ok != 1) return "cannot check the certificate against " + host;
    }
    stream_.set_verify_callback([this](bool preverified, asio::ssl::verify_context& context) {
        return Verify(preverified, context);
    });
    return std::nullopt;
}

asio::awaitable<std::optional<Error>> Connection::Resolve(const ServerAddress& server, Duration timeout)
{
    // Kept for Connect and Handshake, which take no server of their own.
    server_ = server;
    auto deadline = Deadline(timeout);
    auto [error, endpoints] =
        co_await resolver_.async_resolve(server.host, std::to_string(server.port), Tuple);
    deadline->cancel();
    if (closed_) co_return "stopped";
    if (error) co_return "cannot resolve " + server.host + ": " + error.message();
    endpoints_ = std::move(endpoints);
    co_return std::nullopt;
}

asio::awaitable<std::optional<Error>> Connection::Connect(Duration timeout)
{
    // Returned as it stands when the lookup gave an empty list.
    Error last_error = "no address for " + server_.host;
    bool tried = false;
    for (const auto& entry : endpoints_) {
        const auto endpoint = entry.endpoint();
        if (closed_) co_return "stopped";
        // Each failure but the last is logged here; the caller logs the last.
        if (std::exchange(tried, true))
            log_.Summarise(LogLevel::Warning, "cannot connect to an address", last_error, Clock::now(), true);
        // Drops the socket of the previous attempt, since the next address may need another
        // protocol (IPv4 or IPv6) and open fails on a socket already open.
        Abort();
        asio::error_code error;
        stream_.next_layer().open(endpoint.protocol(), error);
        if (error) {
            last_error = error.message();
            continue;
        }
        // The time-out is per address: with 30 s and three addresses that do not answer, Connect
        // takes about 90 s.
        auto deadline = Deadline(timeout);
        auto [connect_error] = co_await stream_.next_layer().async_connect(endpoint, Tuple);
        deadline->cancel();
        const std::string where = DescribeServer({endpoint.address().to_string(), endpoint.port()});
        if (!connect_error) {
            // Lines go out as they are made: with Nagle's algorithm, the
            // second of two short lines would wait for the server's delayed
            // acknowledgement of the first, some 40 ms.
            stream_.next_layer().set_option(asio::ip::tcp::no_delay(true), error);
            // So that Write can hand a line to the socket without waiting.
            stream_.next_layer().non_blocking(true, error);
            log_.Summarise(LogLevel::Info, "connected to " + server_.host,
                           "connected to " + server_.host + " (" + where + ")", Clock::now());
            co_return std::nullopt;
        }
        last_error = "cannot connect to " + where + ": " +
                     (timed_out_ ? "timed out after " + SecondsText(timeout) : connect_error.message());
    }
    co_return last_error;
}

asio::awaitable<std::optional<Error>> Connection::Handshake(Duration timeout)
{
    // Lets the caller run this step for plain-text connections as well.
    if (!tls_.enabled) co_return std::nullopt;
    if (auto error = PrepareVerification(server_.host)) co_return error;
    auto deadline = Deadline(timeout);
    auto [handshake_error] = co_await stream_.async_handshake(asio::ssl::stream_base::client, Tuple);
    deadline->cancel();
    // Asked before the error, because a stop also makes the handshake fail and would otherwise be
    // explained as the server's doing.
    if (closed_) co_return "stopped";
    if (handshake_error) co_return HandshakeFailure(server_.host, handshake_error, timeout);
    const char* version = SSL_get_version(stream_.native_handle());
    if (tls_.insecure)
        log_.Warning(std::string("TLS (") + version + ") NOT verified: --insecure was given");
    else if (tls_.fingerprint)
        log_.Summarise(LogLevel::Info, "TLS verified",
                       std::string("TLS (") + version + ") verified: certificate matches --fingerprint",
                       Clock::now());
    else
        log_.Summarise(LogLevel::Info, "TLS verified",
                       std::string("TLS (") + version + ") verified: " + peer_subject_, Clock::now());
    co_return std::nullopt;
}

// The order of the tests goes from the surest cause to the vaguest. A refused certificate and a
// time-out both also surface as a general handshake error, so they are looked for first; then come
// plain text, no TLS answer at all, and last the library's own message.
Error Connection::HandshakeFailure(const std::string& host, const asio::error_code& error, Duration timeout)
{
    if (!verify_error_.empty())
        return "TLS handshake with " + host + " failed: " + CertificateFailure(verify_error_);
    if (timed_out_) {
        // Counts the bytes the TLS engine has taken from the server; zero means it stayed silent,
        // as a plain-text server waiting for a command might.
        if (BIO_number_read(SSL_get_rbio(stream_.native_handle())) == 0)
            return "the server did not answer the TLS handshake in " + SecondsText(timeout) +
                   " (a plain-text port? try --no-tls)";
        return "TLS handshake with " + host + " timed out after " + SecondsText(timeout);
    }
    // For a server that sends "ERROR :Closing link", the header holds the five bytes "ERROR" and
    // the read below adds " :Closing link".
    if (LooksLikeText(first_record_header_)) {
        // The rest of what came is still in the TLS engine's input.
        std::string text = first_record_header_;
        char rest[512];
        const int count = BIO_read(SSL_get_rbio(stream_.native_handle()), rest, sizeof rest);
        if (count > 0) text.append(rest, static_cast<std::size_t>(count));
        return "the server answered in plain text: " + PrintableLine(text) +
               " (a plain-text port? try --no-tls)";
    }
    // Closed before a word of TLS came back, or an answer that is no TLS
    // record at all: what a plain-text port does with a ClientHello.
    if (!LooksLikeTlsRecord(first_record_header_))
        return "TLS handshake with " + host + " failed: " + error.message() +
               (first_record_header_.empty() ? " (the server closed the connection without answering it"
                                             : " (the server's answer is no TLS") +
               "; a plain-text port? try --no-tls)";
    // The server did speak TLS, so the advice about a plain-text port would mislead.
    return "TLS handshake with " + host + " failed: " + error.message();
}

asio::awaitable<std::optional<Error>> Connection::Read(std::string& into)
{
    char buffer[4096];
    auto [error, count] = tls_.enabled
                              ? co_await stream_.async_read_some(asio::buffer(buffer), Tuple)
                              : co_await stream_.next_layer().async_read_some(asio::buffer(buffer), Tuple);
    // Replaces the old content, also on failure: with no bytes read, into ends up empty, so a
    // caller may append it before it looks at the error, as ServerLink::ReadLines does.
    into.assign(buffer, count);
    // stream_truncated is a TLS connection closed without the closing alert; it is told the same
    // way as an orderly end.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
        co_return ReadFailure("connection closed by the server", tls_.enabled);
    if (error) co_return ReadFailure(error.message(), tls_.enabled);
    co_return std::nullopt;
}

// The data is held by reference across the wait, so it must stay alive until the coroutine is
// done; a temporary in the co_await expression does.
asio::awaitable<std::optional<Error>> Connection::Write(const std::string& data, Duration timeout)
{
    std::size_t written = 0;
    if (!tls_.enabled && stream_.next_layer().non_blocking()) {
        // A line the socket takes at once, as almost every line is, needs
        // no timer: the time-out only guards a write that has to wait.
        asio::error_code error;
        // May take only part of the data, or none with would_block. If 60 of 100 bytes go out
        // here, the asynchronous write below starts at offset 60 and sends the other 40.
        written = stream_.next_layer().write_some(asio::buffer(data), error);
        // A TLS port resets a plain-text client on our write or our read,
        // whichever comes first: the same hint either way.
        if (error && error != asio::error::would_block)
            co_return ReadFailure("cannot send: " + error.message(), tls_.enabled);
        if (written == data.size()) co_return std::nullopt;
    }
    auto deadline = Deadline(timeout);
    auto [error, count] =
        tls_.enabled ? co_await asio::async_write(stream_, asio::buffer(data), Tuple)
                     : co_await asio::async_write(stream_.next_layer(), asio::buffer(data) + written, Tuple);
    deadline->cancel();
    // A passed deadline closes the socket, so the write's own error would only say that it was
    // aborted.
    if (error && timed_out_) co_return "write timed out after " + SecondsText(timeout);
    if (error) co_return ReadFailure("cannot send: " + error.message(), tls_.enabled);
    co_return std::nullopt;
}

}  // namespace biocompat::bot
