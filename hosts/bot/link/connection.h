// The socket under a session: name resolution, connecting to each address
// in turn with a time-out, and TLS (verified against the system's CAs and
// --ca-file, with SNI and a host name check; or pinned to one certificate
// by its SHA-256 fingerprint; or, with --insecure, not checked at all),
// with a client certificate when one is given. Failures are said as an
// operator can act on them: a time-out with its length, a plain-text port.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/base/settings.h"
#include "hosts/bot/irc/log.h"

namespace biocompat::bot {

// Why an operation failed, in words an operator can act on.
using Error = std::string;

// The TLS context for the connections that use TLS: the system's authorities,
// --ca-file and the client certificate; throws std::runtime_error when the CA
// file or the client certificate cannot be used.
std::unique_ptr<asio::ssl::context> MakeTlsContext(const TlsSettings& settings);

// The steps of opening a connection are apart, so that its owner knows
// which one is under way; each gives nothing on success, or why it failed.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::any_io_executor executor, asio::ssl::context& context, TlsSettings tls, Log& log);

    asio::awaitable<std::optional<Error>> Resolve(const ServerAddress& server, Duration timeout);
    // To each address Resolve found, in turn, until one takes the connection.
    asio::awaitable<std::optional<Error>> Connect(Duration timeout);
    // The TLS handshake and the certificate check; nothing to do without TLS.
    asio::awaitable<std::optional<Error>> Handshake(Duration timeout);
    // Reads what has come.
    asio::awaitable<std::optional<Error>> Read(std::string& into);
    // Writes all of data, closing the socket if that takes longer than timeout.
    asio::awaitable<std::optional<Error>> Write(const std::string& data, Duration timeout);
    // Ends whatever is under way: a pending operation fails at once.
    void Close();
    // Whether the handshake failed on the server's certificate (or its fingerprint).
    bool certificate_refused() const { return !verify_error_.empty(); }

private:
    // Closes the socket, as a time-out does; Connect may go on to the next address.
    void Abort();
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

    // Closes the socket when timeout passes before the returned timer is cancelled.
    std::shared_ptr<asio::steady_timer> Deadline(Duration timeout);
    // Sets up SNI and how the server's certificate is checked, before the handshake.
    std::optional<Error> PrepareVerification(const std::string& host);
    bool Verify(bool preverified, asio::ssl::verify_context& context);
    // Why the handshake failed, in words that say what to do.
    Error HandshakeFailure(const std::string& host, const asio::error_code& error, Duration timeout);

    asio::any_io_executor executor_;
    TlsSettings tls_;
    Log& log_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::resolver::results_type endpoints_;
    ServerAddress server_;
    Stream stream_;
    bool closed_ = false;
    bool timed_out_ = false;           // the last deadline passed
    std::string first_record_header_;  // the first bytes the server sent during the handshake
    std::string verify_error_;
    std::string peer_subject_;
};

// "N s" for a time-out in the log.
std::string SecondsText(Duration duration);

// The SHA-256 fingerprint of a certificate, as colon-separated hex.
std::string FingerprintText(const std::array<std::uint8_t, 32>& digest);

}  // namespace biocompat::bot
