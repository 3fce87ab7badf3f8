/*
 * Builds messages by looking for known phrases in an error text and appending advice when one is
 * found. The match is an exact, case-sensitive substring, so an error worded differently loses the
 * advice but not its raw text. CommandLineFailure differs: it rewrites the one error it recognises
 * and asks its read_error callback for the reason, a role whose signature OpenError fits.
 */
#include "hosts/bot/irc/failure_hints.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace biocompat::bot {
namespace {

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// OpenSSL's words for a chain that does not end at an authority this
// system trusts: a private authority, or a certificate signed by itself.
bool UntrustedChain(std::string_view error)
{
    for (std::string_view words :
         {"unable to get local issuer certificate", "self-signed certificate", "self signed certificate",
          "unable to get issuer certificate", "unable to verify the first certificate"})
        if (Contains(error, words)) return true;
    return false;
}

}  // namespace

std::string CertificateFailure(std::string_view verify_error)
{
    std::string text = "certificate not accepted: " + std::string(verify_error);
    // Tested before the others so that this refusal comes back without advice, whatever other
    // phrases it holds.
    if (Contains(verify_error, "certificate fingerprint")) return text;  // --fingerprint's own refusal
    if (UntrustedChain(verify_error))
        return text +
               " (the server's certificate is not signed by an authority this system trusts: give its "
               "authority's certificate with --ca-file FILE, or accept this one certificate with "
               "--fingerprint "
               "SHA256)";
    if (Contains(verify_error, "expired") || Contains(verify_error, "not yet valid"))
        return text +
               " (check this machine's clock; if it is right, the server's certificate is out of date)";
    if (Contains(verify_error, "hostname mismatch"))
        return text + " (the certificate is for another name: connect by the name it gives)";
    return text;
}

std::string ReadFailure(std::string_view error, bool tls)
{
    std::string text(error);
    // Advice is given only for a plain connection, where a drop may mean that the port expected a
    // TLS handshake; with tls set the same error comes back bare.
    if (!tls && (Contains(error, "reset by peer") || Contains(error, "closed by the server")))
        text += " (with --no-tls: if this port speaks TLS, as 6697 usually does, leave out --no-tls)";
    return text;
}

std::string SaslFailure(std::string_view why)
{
    std::string text = "SASL failed: " + std::string(why);
    // A server without SASL, or without a mechanism the bot may use; a
    // refused password is not mended by going on without it.
    if (Contains(why, "does not offer SASL") || Contains(why, "sasl capability") ||
        Contains(why, "knows no CAP") || Contains(why, "registered us without it") ||
        Contains(why, "none of"))
        text += "; to go on without logging in, give --sasl-optional (sasl_optional = true)";
    return text;
}

std::string CommandLineFailure(
    std::string_view program, std::string_view cli_error,
    const std::function<std::optional<std::string>(const std::string&)>& read_error)
{
    constexpr std::string_view Unreadable = " was not readable (missing?)";
    std::string message(cli_error);
    // Only the ending is matched, and what precedes it is taken as the path: "bot.conf was not
    // readable (missing?)" becomes "--config bot.conf: cannot read it", followed by the reason if
    // read_error gives one. Other errors keep their wording and just get the program's name in
    // front.
    if (message.ends_with(Unreadable)) {
        const std::string path = message.substr(0, message.size() - Unreadable.size());
        const std::optional<std::string> reason = read_error(path);
        message = "--config " + path + ": cannot read it" + (reason ? ": " + *reason : "");
    }
    return std::string(program) + ": " + message;
}

std::optional<std::string> OpenError(const std::string& path)
{
    std::ifstream file(path);
    if (file) return std::nullopt;
    // errno is read straight after the failed open, since a later library call could overwrite it.
    return std::strerror(errno);
}

}  // namespace biocompat::bot
