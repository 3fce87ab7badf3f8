// A scripted server's TLS: the server's side of a connection that a
// Listener accepted, read and written a line at a time with bounded waits.
#pragma once

#include <filesystem>
#include <memory>

#include "bot_harness.h"

namespace biocompat::bot::testing {

// The server's side of a TLS connection, a line at a time, on a socket
// that Listener accepted.
class TlsLineSocket {
public:
    // The handshake with certificate and key; with request_client_cert, any
    // client certificate is taken (and kept for peer_certificate_der).
    // Nothing when the handshake fails within timeout.
    static std::unique_ptr<TlsLineSocket> Accept(LineSocket socket, const std::filesystem::path& cert,
                                                 const std::filesystem::path& key, Seconds timeout,
                                                 bool request_client_cert = false);
    ~TlsLineSocket();
    TlsLineSocket(const TlsLineSocket&) = delete;
    TlsLineSocket& operator=(const TlsLineSocket&) = delete;

    void Send(std::string_view line);  // adds CR LF
    std::optional<std::string> ReadLine(Seconds timeout);
    std::optional<std::string> WaitFor(std::string_view needle, Seconds timeout)
    {
        return WaitForLine(*this, needle, timeout);
    }
    bool WaitForClose(Seconds timeout) { return WaitForPeerClose(*this, timeout); }
    bool closed() const { return closed_; }
    // The SHA-256 fingerprint of the client's certificate (colon hex), empty without one.
    std::string PeerFingerprint() const;

private:
    TlsLineSocket() = default;
    int fd_ = -1;
    void* context_ = nullptr;  // SSL_CTX
    void* ssl_ = nullptr;      // SSL
    std::string buffer_;
    bool closed_ = false;
};

}  // namespace biocompat::bot::testing
