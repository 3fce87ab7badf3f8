// The client's side of the SASL mechanisms the bot speaks: PLAIN,
// SCRAM-SHA-256 (which also checks that the server knows the password),
// EXTERNAL (the TLS client certificate speaks for the bot) and
// ECDSA-NIST256P-CHALLENGE (a signature over the server's challenge). Each
// takes the server's decoded messages and gives the bytes to answer with;
// the AUTHENTICATE framing (base64, 400-byte pieces) is here too.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace biocompat::bot {

struct SaslCredentials {
    std::string user;
    std::string password;       // never logged
    std::string ecdsa_key_pem;  // a P-256 private key, never logged
};

// One step of a conversation: what to send, or why it must stop.
struct SaslStep {
    std::string response;
    std::optional<std::string> error;
};

class SaslMechanism {
public:
    virtual ~SaslMechanism() = default;
    virtual std::string_view name() const = 0;
    // The answer to the server's next message (decoded; empty for "+").
    virtual SaslStep Answer(std::string_view challenge) = 0;
    // Why a success the server reports is not one for us (SCRAM: the
    // server never proved that it knows the password).
    virtual std::optional<std::string> SuccessProblem() const { return std::nullopt; }
};

inline constexpr std::string_view SaslPlain = "PLAIN";
inline constexpr std::string_view SaslScramSha256 = "SCRAM-SHA-256";
inline constexpr std::string_view SaslExternal = "EXTERNAL";
inline constexpr std::string_view SaslEcdsa = "ECDSA-NIST256P-CHALLENGE";

// The mechanisms the bot knows, in the order it prefers them by default.
std::vector<std::string> KnownSaslMechanisms();
bool IsKnownSaslMechanism(std::string_view name);
// Whether a mechanism gives an eavesdropper something to log in with
// (PLAIN sends the password itself).
bool SendsReplayableSecret(std::string_view name);

// Nothing for a name the bot does not know.
std::unique_ptr<SaslMechanism> MakeSaslMechanism(std::string_view name, const SaslCredentials& credentials);
// SCRAM-SHA-256 with a client nonce of the caller's (printable, no ',').
std::unique_ptr<SaslMechanism> MakeScramSha256(const SaslCredentials& credentials, std::string nonce);

// Why a PEM text is not a usable P-256 private key.
std::optional<std::string> EcdsaKeyProblem(const std::string& pem);

std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

// A message as AUTHENTICATE lines: base64 cut into 400-byte pieces, "+"
// for an empty message or after a last piece of exactly 400.
std::vector<std::string> AuthenticateLines(std::string_view message);

// Gathers a server's message from its AUTHENTICATE pieces.
class AuthenticateReader {
public:
    // The whole message once its last piece came; an error text when it
    // cannot be read.
    struct Piece {
        std::optional<std::string> message;
        std::optional<std::string> error;
    };
    Piece Add(std::string_view parameter);

private:
    std::string pending_;
};

}  // namespace biocompat::bot
