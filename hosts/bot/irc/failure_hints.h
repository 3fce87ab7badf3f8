// The words the bot adds to a raw failure (OpenSSL's, the system's,
// CLI11's, the server's) so that it says what to do about it: each a pure
// function from the raw text to the whole message.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace biocompat::bot {

// A server certificate OpenSSL did not accept (its verify error), with the
// options that accept it: --ca-file for a private authority, --fingerprint
// for one certificate.
std::string CertificateFailure(std::string_view verify_error);

// A read on the connection failed or the server closed it: without TLS,
// perhaps because the port speaks TLS.
std::string ReadFailure(std::string_view error, bool tls);

// SASL could not be done (WHY); the bot stops, unless told to go on.
std::string SaslFailure(std::string_view why);

// A command-line or configuration-file error as CLI11 words it, with the
// program's name; for a file CLI11 "was not readable (missing?)", the real
// reason, from READ_ERROR (the system's words for opening that path).
std::string CommandLineFailure(
    std::string_view program, std::string_view cli_error,
    const std::function<std::optional<std::string>(const std::string&)>& read_error);

// The system's words for why PATH cannot be opened for reading; nothing when
// it can.
std::optional<std::string> OpenError(const std::string& path);

}  // namespace biocompat::bot
