/*
 * Carries a SASL login from the mechanism's name to the bytes on the wire, with OpenSSL doing the
 * cryptography. MakeSaslMechanism turns a name into an object whose Answer takes the server's
 * decoded messages in order; the object remembers how far the exchange has come, so each login
 * needs a fresh one. Incoming pieces pass through AuthenticateReader, which joins and decodes
 * them, and an answer goes out through AuthenticateLines, which encodes and cuts it. Problems with
 * the server's messages or the key come back as text in SaslStep or Piece. After the server
 * reports success, SuccessProblem has the last word, which matters for SCRAM.
 */
#include "hosts/bot/irc/sasl_mechanism.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

namespace biocompat::bot {
namespace {

// Servers take at most 400 bytes of base64 in one AUTHENTICATE line.
constexpr std::size_t AuthenticateChunk = 400;
// A server's message is a few hundred bytes; more is not a conversation.
constexpr std::size_t LongestServerMessage = 8192;
// PBKDF2 rounds a server may ask for. Networks ask for 4096 to 100,000;
// each round costs the bot's one thread time in which it answers nothing
// (a million take over a second), and a hostile server could ask for billions.
constexpr long MostScramIterations = 100'000;

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// The view points into the digest and copies nothing, so it must not outlive it. A temporary
// digest may be passed as long as the view is used up within the same full expression.
std::string_view Bytes(const Digest& digest)
{
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Key and data are taken with their lengths, so zero bytes inside them count like others; both are
// often raw digests here.
Digest Hmac(std::string_view key, std::string_view data)
{
    Digest out{};
    unsigned length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &length);
    return out;
}

Digest Sha256(std::string_view data)
{
    Digest out{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
    return out;
}

// Keeps a reference to the credentials, which must therefore outlive the object.
class PlainMechanism : public SaslMechanism {
public:
    explicit PlainMechanism(const SaslCredentials& credentials) : credentials_(credentials) {}
    std::string_view name() const override { return SaslPlain; }
    SaslStep Answer(std::string_view) override
    {
        // One answer holds everything PLAIN has to say, so a second request can only be an
        // exchange gone wrong and ends in an error.
        if (answered_) return {{}, "the server asked for more than PLAIN has"};
        answered_ = true;
        // The three fields are the identity to act as, the account and the password, parted by
        // zero bytes. The separators are added as chars because a "\0" string literal would append
        // nothing.
        return {credentials_.user + '\0' + credentials_.user + '\0' + credentials_.password, std::nullopt};
    }

private:
    const SaslCredentials& credentials_;
    bool answered_ = false;
};

class ExternalMechanism : public SaslMechanism {
public:
    std::string_view name() const override { return SaslExternal; }
    // The certificate speaks for us; an empty identity asks for the account it names.
    SaslStep Answer(std::string_view) override
    {
        if (answered_) return {{}, "the server asked for more than EXTERNAL has"};
        answered_ = true;
        // An empty response without an error is still an answer: AuthenticateLines turns it into
        // "AUTHENTICATE +".
        return {};
    }

private:
    bool answered_ = false;
};

// RFC 5802 with SHA-256 (RFC 7677), without channel binding.
class ScramMechanism : public SaslMechanism {
public:
    // The nonce comes from outside, so a caller can fix it and get a repeatable exchange;
    // MakeSaslMechanism passes a random one. The credentials are held by reference and must
    // outlive the object.
    ScramMechanism(const SaslCredentials& credentials, std::string nonce)
        : credentials_(credentials), nonce_(std::move(nonce))
    {
    }
    std::string_view name() const override { return SaslScramSha256; }

    SaslStep Answer(std::string_view challenge) override
    {
        // Each case moves the stage on before it does its work, so no stage is answered twice,
        // even when it ends in an error.
        switch (stage_) {
            case Stage::First:
                stage_ = Stage::ServerFirst;
                // Kept without the "n,," header because ClientFinal needs exactly this text again
                // as the start of the signed message.
                client_first_bare_ = "n=" + SaslName(credentials_.user) + ",r=" + nonce_;
                return {"n,," + client_first_bare_, std::nullopt};
            case Stage::ServerFirst:
                stage_ = Stage::ServerFinal;
                return ClientFinal(challenge);
            case Stage::ServerFinal: {
                stage_ = Stage::Done;
                const auto attributes = Attributes(challenge);
                if (const auto error = attributes.find('e'); error != attributes.end())
                    return {{}, "the server refused the SCRAM proof: " + error->second};
                const auto verifier = attributes.find('v');
                const auto signature =
                    verifier == attributes.end() ? std::nullopt : Base64Decode(verifier->second);
                // A missing verifier, bad base64 and a wrong signature are treated alike. A
                // signature of another length simply compares unequal.
                if (!signature || *signature != Bytes(server_signature_))
                    return {{},
                            "the server could not prove that it knows the password (SCRAM server signature "
                            "wrong)"};
                // The one place that sets this, and what SuccessProblem looks at. The empty answer
                // that follows acknowledges the server's last message.
                verified_ = true;
                return {};
            }
            case Stage::Done:
                break;
        }
        return {{}, "the server asked for more than SCRAM has"};
    }

    std::optional<std::string> SuccessProblem() const override
    {
        // A server that skips its final message and reports success at once leaves verified_
        // false, so that success is turned down here.
        if (verified_) return std::nullopt;
        return "the server reported success without proving that it knows the password (no SCRAM server "
               "signature)";
    }

private:
    enum class Stage { First, ServerFirst, ServerFinal, Done };

    // "=" and "," stand escaped in a SCRAM user name.
    static std::string SaslName(std::string_view user)
    {
        // A bare comma would end the n= attribute early, and a bare "=" would be mistaken for an
        // escape. The name "a,b=c" becomes "a=2Cb=3Dc".
        std::string name;
        for (const char c : user) {
            if (c == '=')
                name += "=3D";
            else if (c == ',')
                name += "=2C";
            else
                name += c;
        }
        return name;
    }

    // Splits "r=abc,s=QQ==,i=4096" into r, s and i. Only the first "=" of an item separates, so
    // base64 padding stays in the value. Items without a one-letter key are skipped, and of a
    // repeated key the first value stays.
    static std::map<char, std::string> Attributes(std::string_view message)
    {
        std::map<char, std::string> attributes;
        while (!message.empty()) {
            const auto comma = message.find(',');
            const std::string_view item = message.substr(0, comma);
            if (item.size() >= 2 && item[1] == '=') attributes.emplace(item[0], std::string(item.substr(2)));
            // The last item has no comma after it; taking the whole rest then empties the message
            // and ends the loop.
            message.remove_prefix(comma == std::string_view::npos ? message.size() : comma + 1);
        }
        return attributes;
    }

    // Checks the server's first message, derives the keys from the password, and returns the
    // proof. It also stores the signature that the server must present in the next stage, since
    // the values it is computed from are local to this call.
    SaslStep ClientFinal(std::string_view server_first)
    {
        const auto attributes = Attributes(server_first);
        // The m attribute marks an extension that is mandatory to understand, so the exchange
        // cannot go on by ignoring it.
        if (attributes.contains('m'))
            return {{}, "the server asks for a SCRAM extension the bot does not know"};
        if (const auto error = attributes.find('e'); error != attributes.end())
            return {{}, "the server refused SCRAM: " + error->second};
        const auto nonce = attributes.find('r');
        const auto salt_text = attributes.find('s');
        const auto rounds_text = attributes.find('i');
        if (nonce == attributes.end() || salt_text == attributes.end() || rounds_text == attributes.end())
            return {{}, "the server's SCRAM message lacks its nonce, salt or iteration count"};
        // The server must repeat our nonce and add a part of its own. This ties its message to
        // this exchange; an unchanged nonce would mean it contributed nothing.
        if (!nonce->second.starts_with(nonce_) || nonce->second.size() == nonce_.size())
            return {{}, "the server's SCRAM nonce does not continue ours"};
        const auto salt = Base64Decode(salt_text->second);
        // from_chars leaves rounds untouched on failure, so failure and end have to be looked at
        // before the number means anything.
        long rounds = 0;
        const std::string& digits = rounds_text->second;
        const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), rounds);
        if (!salt || salt->empty()) return {{}, "the server's SCRAM salt is not base64"};
        const bool whole = end == digits.data() + digits.size();
        // A count too big for a long is still a string of digits, so it gets the "too many"
        // message and not the "not a number" one. 100000 passes and 100001 stops here; "4096x" is
        // not whole and "0" is below 1, so both fall to the next check.
        if (whole && (failure == std::errc::result_out_of_range ||
                      (failure == std::errc() && rounds > MostScramIterations)))
            return {{},
                    "the server asks for " + digits + " SCRAM iterations, more than the " +
                        std::to_string(MostScramIterations) + " the bot computes"};
        if (failure != std::errc() || !whole || rounds < 1)
            return {{}, "the server's SCRAM iteration count " + digits + " is not a number from 1 up"};

        Digest salted{};
        // The costly step, whose time grows with rounds. The checks above keep rounds between 1
        // and MostScramIterations, so the cast to int loses nothing.
        PKCS5_PBKDF2_HMAC(credentials_.password.data(), static_cast<int>(credentials_.password.size()),
                          reinterpret_cast<const unsigned char*>(salt->data()),
                          static_cast<int>(salt->size()), static_cast<int>(rounds), EVP_sha256(),
                          static_cast<int>(salted.size()), salted.data());
        const Digest client_key = Hmac(Bytes(salted), "Client Key");
        const Digest stored_key = Sha256(Bytes(client_key));
        const std::string without_proof = "c=biws,r=" + nonce->second;  // biws: base64 of "n,,"
        // Both sides sign this text, so it must match what went over the wire byte for byte. That
        // is why server_first goes in as received and is not rebuilt from its attributes.
        const std::string auth_message =
            client_first_bare_ + "," + std::string(server_first) + "," + without_proof;
        const Digest client_signature = Hmac(Bytes(stored_key), auth_message);
        Digest proof{};
        // The server computes the same client signature from its stored key and XORs it out again
        // to get the client key, whose hash it can compare. For one byte: 0x5a ^ 0x3c = 0x66 is
        // sent, and 0x66 ^ 0x3c gives 0x5a back.
        for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = client_key[i] ^ client_signature[i];
        // Has to come before salted is wiped, because the server key is derived from it.
        server_signature_ = Hmac(Bytes(Hmac(Bytes(salted), "Server Key")), auth_message);
        // An ordinary memset on a buffer that is not read again may be optimised away;
        // OPENSSL_cleanse is not.
        OPENSSL_cleanse(salted.data(), salted.size());
        return {without_proof + ",p=" + Base64Encode(Bytes(proof)), std::nullopt};
    }

    const SaslCredentials& credentials_;
    std::string nonce_;
    Stage stage_ = Stage::First;
    std::string client_first_bare_;
    // Filled by ClientFinal and compared with the server's v attribute in the stage after it.
    Digest server_signature_{};
    bool verified_ = false;
};

// Lets unique_ptr release the key through OpenSSL, so the early returns in ReadEcdsaKey need no
// cleanup of their own.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;

// Returns the key, or null with the reason in problem; problem is left alone on success.
KeyPointer ReadEcdsaKey(const std::string& pem, std::string& problem)
{
    // The BIO reads straight from pem's memory without copying it. It is freed once the key is
    // parsed, as the key does not depend on it.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    KeyPointer key(bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!key) {
        problem = "not a PEM private key (or one with a passphrase)";
        return nullptr;
    }
    char curve[64] = {};
    std::size_t length = 0;
    // The type is tested first, so the group name is only asked of an elliptic-curve key. ECDSA on
    // another curve would sign too, but not for this mechanism.
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof curve, &length) != 1 ||
        std::string_view(curve) != SN_X9_62_prime256v1) {
        problem = "not an elliptic-curve key on NIST P-256 (prime256v1)";
        return nullptr;
    }
    return key;
}

// The account name first, then the signature of the server's challenge.
class EcdsaMechanism : public SaslMechanism {
public:
    explicit EcdsaMechanism(const SaslCredentials& credentials) : credentials_(credentials) {}
    std::string_view name() const override { return SaslEcdsa; }

    SaslStep Answer(std::string_view challenge) override
    {
        // The first call sends the account name whatever the server's message holds; the challenge
        // is expected in the second.
        if (stage_ == 0) {
            ++stage_;
            return {credentials_.user, std::nullopt};
        }
        if (stage_ > 1) return {{}, "the server asked for more than ECDSA-NIST256P-CHALLENGE has"};
        ++stage_;
        if (challenge.empty() || challenge.size() > 64)
            return {{}, "the server's ECDSA challenge has no usable size"};
        std::string problem;
        // The PEM text is parsed when a challenge has to be signed, and the key is freed when this
        // call returns. A bad key therefore shows up here as an error unless EcdsaKeyProblem was
        // asked earlier.
        const KeyPointer key = ReadEcdsaKey(credentials_.ecdsa_key_pem, problem);
        if (!key) return {{}, "--sasl-ecdsa-key: " + problem};
        // The challenge is signed as it is, as if it were a digest.
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
        // The signature is DER-encoded and varies in length, at most 72 bytes on P-256. The buffer
        // has room to spare; length goes in as its capacity and comes out as the bytes written, to
        // which the string is then cut.
        std::string signature(256, '\0');
        std::size_t length = signature.size();
        const bool signed_ok =
            context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
            EVP_PKEY_sign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size()) == 1;
        // Reached on success and failure alike, since the chain above stops at the first step that
        // fails instead of returning.
        EVP_PKEY_CTX_free(context);
        if (!signed_ok) return {{}, "cannot sign the server's ECDSA challenge"};
        signature.resize(length);
        return {signature, std::nullopt};
    }

private:
    const SaslCredentials& credentials_;
    int stage_ = 0;
};

std::string RandomNonce()
{
    unsigned char bytes[18];
    // A predictable nonce would undermine the exchange, so the lack of random bytes throws and no
    // weaker source is tried.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a SCRAM nonce");
    // 18 bytes are a multiple of three, so they give 24 characters without padding. Base64 has no
    // comma, which would cut the nonce short in a SCRAM message.
    return Base64Encode({reinterpret_cast<const char*>(bytes), sizeof bytes});
}

}  // namespace

std::vector<std::string> KnownSaslMechanisms()
{
    return {std::string(SaslEcdsa), std::string(SaslExternal), std::string(SaslScramSha256),
            std::string(SaslPlain)};
}

bool IsKnownSaslMechanism(std::string_view name)
{
    // The comparison is exact, so "plain" in lower case is not known.
    const auto known = KnownSaslMechanisms();
    return std::find(known.begin(), known.end(), name) != known.end();
}

bool SendsReplayableSecret(std::string_view name) { return name == SaslPlain; }

// All but EXTERNAL keep a reference to credentials, which must live as long as the returned
// object.
std::unique_ptr<SaslMechanism> MakeSaslMechanism(std::string_view name, const SaslCredentials& credentials)
{
    if (name == SaslPlain) return std::make_unique<PlainMechanism>(credentials);
    if (name == SaslScramSha256) return MakeScramSha256(credentials, RandomNonce());
    if (name == SaslExternal) return std::make_unique<ExternalMechanism>();
    if (name == SaslEcdsa) return std::make_unique<EcdsaMechanism>(credentials);
    return nullptr;
}

std::unique_ptr<SaslMechanism> MakeScramSha256(const SaslCredentials& credentials, std::string nonce)
{
    return std::make_unique<ScramMechanism>(credentials, std::move(nonce));
}

std::optional<std::string> EcdsaKeyProblem(const std::string& pem)
{
    std::string problem;
    // Runs the same check that signing runs, so a key that passes here is also accepted there. The
    // parsed key is freed at once.
    if (ReadEcdsaKey(pem, problem)) return std::nullopt;
    return problem;
}

std::string Base64Encode(std::string_view bytes)
{
    // Every three bytes, or part of three, become four characters, and EVP_EncodeBlock writes a
    // zero byte after them. Five bytes need 4 * 2 + 1 = 9; the returned length, 8, leaves out the
    // zero, and resize drops it.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

std::optional<std::string> Base64Decode(std::string_view text)
{
    // Padded base64 comes in groups of four. The size limit also keeps the cast to int below in
    // range.
    if (text.size() % 4 != 0 || text.size() > LongestServerMessage * 2) return std::nullopt;
    // Empty text is a valid empty message, not a failure.
    if (text.empty()) return std::string();
    std::string decoded(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as bytes of zeros.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // "QQ==" decodes to a length of 3, of which 2 are padding, leaving the single byte "A".
    decoded.resize(static_cast<std::size_t>(length) - padding);
    return decoded;
}

std::vector<std::string> AuthenticateLines(std::string_view message)
{
    const std::string encoded = Base64Encode(message);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < encoded.size(); at += AuthenticateChunk)
        lines.push_back("AUTHENTICATE " + encoded.substr(at, AuthenticateChunk));
    // A full last line tells the reader that more follows, so "+" has to close it: 300 bytes make
    // 400 characters and then "+", while 301 make lines of 400 and 4 with no "+". Empty input
    // skips the loop and gives the "+" alone.
    if (encoded.size() % AuthenticateChunk == 0) lines.emplace_back("AUTHENTICATE +");
    return lines;
}

// Call it with each piece in order. A result with neither message nor error means the message is
// not complete yet.
AuthenticateReader::Piece AuthenticateReader::Add(std::string_view parameter)
{
    if (parameter != "+") pending_ += parameter;
    // Checked before waiting for more, so a server that keeps sending full pieces cannot grow the
    // buffer without end: the 41st piece of 400 brings it to 16400, past 16384. Clearing lets the
    // next message start afresh.
    if (pending_.size() > 2 * LongestServerMessage) {
        pending_.clear();
        return {std::nullopt, "the server's SASL message is too long"};
    }
    if (parameter != "+" && parameter.size() == AuthenticateChunk) return {};  // more follows
    // A lone "+" arrives here with nothing pending and yields a message that is present but empty,
    // unlike the result for "more follows".
    auto decoded = Base64Decode(pending_);
    pending_.clear();
    if (!decoded) return {std::nullopt, "the server's SASL message is not base64"};
    return {std::move(decoded), std::nullopt};
}

}  // namespace biocompat::bot
