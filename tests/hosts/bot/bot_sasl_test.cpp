// The built bot's SASL mechanisms against scripted servers that check what
// it sends: SCRAM-SHA-256 with a server that knows the password (and one that
// does not), EXTERNAL with a client certificate, ECDSA-NIST256P-CHALLENGE,
// refused credentials, and what it will not do without TLS.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>

#include "bot_harness.h"
#include "tls_line_socket.h"

namespace biocompat::bot::testing {
namespace {

// The password the bot is given. Tests also search the bot's log for it, so it must be a string
// that would not turn up there by chance.
const std::string AccountPassword = "s3cret-Pass";

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
// hence the extra byte in the buffer; the length it returns leaves the NUL out. The 16-byte salt
// takes 6 groups: a buffer of 25, cut to 24.
std::string Base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                                        static_cast<int>(bytes.size()))));
    return out;
}

// The inverse of Base64, giving an empty string for text that does not decode. EVP_DecodeBlock
// counts padding as decoded bytes, so these are taken off afterwards: a 32-byte proof arrives as
// 44 characters with one '=', decodes to 33 bytes and is cut to 32.
std::string Unbase64(std::string_view text)
{
    std::string out(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return {};
    out.resize(static_cast<std::size_t>(length) - (text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0));
    return out;
}

// The AUTHENTICATE payload of a line the bot sent, decoded.
std::string Payload(const std::optional<std::string>& line)
{
    const std::string head = "AUTHENTICATE ";
    // Any other line, or none, comes back in angle brackets instead of failing here, so that the
    // caller's comparison fails and shows what did arrive.
    if (!line || !line->starts_with(head)) return "<" + line.value_or("nothing") + ">";
    // A lone "+" is how the protocol writes an empty payload; it is not base64 and must not reach
    // Unbase64.
    return line->substr(head.size()) == "+" ? std::string() : Unbase64(line->substr(head.size()));
}

// HMAC-SHA-256 as 32 raw bytes, not hex. They may contain NULs, so the string is built with an
// explicit length.
std::string Hmac(std::string_view key, std::string_view data)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    unsigned length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
    return {reinterpret_cast<char*>(out), length};
}

std::string Sha256(std::string_view data)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return {reinterpret_cast<char*>(out), sizeof out};
}

// The server's half of SCRAM-SHA-256 for one account, as services keep it.
class ScramServer {
public:
    // Derives the two keys a SCRAM server keeps: the hash of the client key, to check proofs
    // against, and the server key, to sign with. The password and the salted password are not
    // kept. The cost grows with the iterations, and a test with a large count pays it here as well
    // as in the bot.
    explicit ScramServer(const std::string& password, int iterations = 4096)
        : salt_("0123456789abcdef"), iterations_(iterations)
    {
        std::string salted(SHA256_DIGEST_LENGTH, '\0');
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt_.data()),
                          static_cast<int>(salt_.size()), iterations_, EVP_sha256(),
                          static_cast<int>(salted.size()), reinterpret_cast<unsigned char*>(salted.data()));
        stored_key_ = Sha256(Hmac(salted, "Client Key"));
        server_key_ = Hmac(salted, "Server Key");
    }

    // "n,,n=user,r=nonce" -> "r=...,s=...,i=4096" (or the iterations given)
    std::string First(const std::string& client_first)
    {
        // Drops the three characters "n,,", which must be there, and keeps the rest for the signed
        // text. From "n,,n=account,r=abc" the bare message is "n=account,r=abc" and the nonce
        // "abc", so the answer starts with "r=abcserver-nonce,s=".
        client_first_bare_ = client_first.substr(3);
        const std::string nonce = client_first_bare_.substr(client_first_bare_.find(",r=") + 3);
        // Kept byte for byte as sent: ProofHolds puts the same text into the message that both
        // sides sign, and one differing character would break the proof.
        server_first_ =
            "r=" + nonce + "server-nonce,s=" + Base64(salt_) + ",i=" + std::to_string(iterations_);
        return server_first_;
    }

    // Checks the proof; the server's signature to send.
    bool ProofHolds(const std::string& client_final, std::string& signature) const
    {
        // Needs First to have run, since the signed text joins both first messages to the client's
        // final message without its proof. The proof is the last field, so everything before ",p="
        // belongs to the signed text.
        const auto proof_at = client_final.find(",p=");
        if (proof_at == std::string::npos) return false;
        const std::string auth =
            client_first_bare_ + "," + server_first_ + "," + client_final.substr(0, proof_at);
        const std::string proof = Unbase64(client_final.substr(proof_at + 3));
        const std::string client_signature = Hmac(stored_key_, auth);
        // The loop below indexes both strings by the proof's length; a proof that did not decode
        // is empty and ends here. On this return and the one above, signature is left as it was.
        if (proof.size() != client_signature.size()) return false;
        std::string client_key(proof.size(), '\0');
        // The client sent its key XORed with the client signature. XOR with the same signature
        // gives the key back, and its hash must equal the stored key.
        for (std::size_t i = 0; i < proof.size(); ++i)
            client_key[i] = static_cast<char>(proof[i] ^ client_signature[i]);
        // Set before the verdict, so the caller has a signature to send even when the proof is
        // wrong. The test of a server without the password depends on that.
        signature = Base64(Hmac(server_key_, auth));
        return Sha256(client_key) == stored_key_;
    }

private:
    std::string salt_;
    int iterations_;
    // The constructor fills the two keys and First the two messages; ProofHolds only reads them,
    // so one object serves one exchange at a time.
    std::string stored_key_, server_key_, client_first_bare_, server_first_;
};

// Owner read and write only, since the bot refuses a client certificate file that others may read.
void MakePrivate(const std::filesystem::path& file)
{
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Runs the bot against a listener on loopback, with the test playing the server line by line. bot_
// is declared last and so is destroyed first, before the listener and the directory it was started
// with.
class SaslServerTest : public ::testing::Test {
protected:
    // Adds what every bot here needs to a test's own options: the listener's address, the nick and
    // a verbose log, plus "--no-tls" unless the test speaks TLS.
    std::vector<std::string> BotOptions(std::vector<std::string> options, bool tls = false)
    {
        if (!tls) options.push_back("--no-tls");
        options.insert(options.end(), {"--server", "127.0.0.1:" + std::to_string(listener_.port()), "--nick",
                                       "cpbot", "-v"});
        return options;
    }
    // For tests without TLS: starts the bot and hands over its first connection. It throws because
    // gtest's ASSERT macros cannot be used in a function that returns a value. Without a password
    // the variable is still set, with nothing after the equals sign.
    LineSocket Connect(std::vector<std::string> options, bool with_password = true)
    {
        bot_ = StartBot(dir_, BotOptions(std::move(options)),
                        {"BIOCOMPAT_SASL_PASSWORD=" + std::string(with_password ? AccountPassword : "")});
        auto connection = listener_.Accept(10s);
        if (!connection) throw std::runtime_error("the bot did not connect: " + bot_->Log());
        return std::move(*connection);
    }

    // Up to the bot's choice of mechanism.
    template <class Socket>
    std::optional<std::string> UpToMechanism(Socket& bot, const std::string& caps)
    {
        EXPECT_EQ(bot.ReadLine(10s), "CAP LS 302");
        bot.Send(":fake.test CAP * LS :" + caps);
        // WaitFor rather than ReadLine, because the bot's NICK and USER lines come between CAP LS
        // and this request.
        EXPECT_TRUE(bot.WaitFor("CAP REQ :sasl", 5s));
        bot.Send(":fake.test CAP cpbot ACK :sasl");
        // Returns the whole line, or nothing after 5 s, so the caller compares the mechanism with
        // one EXPECT_EQ. The bot now waits for the server's "AUTHENTICATE +".
        return bot.WaitFor("AUTHENTICATE", 5s);
    }

    TempDir dir_;
    Listener listener_;
    std::unique_ptr<Process> bot_;
};

TEST_F(SaslServerTest, ScramProvesThePasswordAndChecksTheServersProof)
{
    struct Row {
        const char* name;
        bool server_knows_password;
    };
    for (const Row row : {Row{"the right server", true}, Row{"a server that does not know it", false}}) {
        SCOPED_TRACE(row.name);
        // SCRAM alone is taken without TLS: no password crosses the wire.
        LineSocket bot = Connect({"--sasl-user", "account", "--sasl-mechanism", "SCRAM-SHA-256"});
        // PLAIN is on offer too, and stands first; the bot must still take the mechanism named in
        // its options.
        EXPECT_EQ(UpToMechanism(bot, "sasl=PLAIN,SCRAM-SHA-256"), "AUTHENTICATE SCRAM-SHA-256");
        bot.Send("AUTHENTICATE +");
        const std::string client_first = Payload(bot.ReadLine(5s));
        ASSERT_TRUE(client_first.starts_with("n,,n=account,r=")) << client_first;
        // The bot has the right password in both rounds. With another one here the server derives
        // other keys, so the bot's proof fails to check and the signature sent back is wrong for
        // the bot.
        ScramServer server(row.server_knows_password ? AccountPassword : "another password");
        bot.Send("AUTHENTICATE " + Base64(server.First(client_first)));
        std::string signature;
        const bool holds = server.ProofHolds(Payload(bot.ReadLine(5s)), signature);
        EXPECT_EQ(holds, row.server_knows_password);
        // Sent even after a proof that failed, as a false server would do: the bot must notice by
        // itself that the signature does not match.
        bot.Send("AUTHENTICATE " + Base64("v=" + signature));
        if (row.server_knows_password) {
            // The bot's empty answer shows that it accepted the signature; only then does the
            // server report success with 903.
            EXPECT_EQ(bot.ReadLine(5s), "AUTHENTICATE +");
            bot.Send(":fake.test 903 cpbot :SASL authentication successful");
            EXPECT_EQ(bot.ReadLine(5s), "CAP END");
            EXPECT_TRUE(bot_->WaitForLog("SASL authentication succeeded (SCRAM-SHA-256)", 5s)) << bot_->Log();
        } else {
            EXPECT_TRUE(bot.WaitFor("AUTHENTICATE *", 5s)) << "the exchange is aborted before the QUIT";
            EXPECT_TRUE(bot.WaitFor("QUIT", 5s));
            EXPECT_TRUE(bot.WaitForClose(5s));
            EXPECT_TRUE(bot_->WaitForLog("could not prove that it knows the password", 5s)) << bot_->Log();
        }
        // The bot runs with -v, so this covers its verbose log as well.
        EXPECT_EQ(bot_->Log().find(AccountPassword), std::string::npos);
        // Ends this round's bot before the next Connect. Assigning over bot_ would start the new
        // bot first, while the old one could still reconnect to the same listener.
        bot_.reset();
    }
}

// Up to 100,000 PBKDF2 rounds, as networks ask for, are computed; a server
// that asks for more is told the exchange is off, and the log says why.
TEST_F(SaslServerTest, ScramTakesTheIterationCountsThatNetworksUse)
{
    // The first count is exactly the bot's limit and must still be computed; the second is ten
    // times that and must be refused.
    for (const int iterations : {100'000, 1'000'000}) {
        SCOPED_TRACE(iterations);
        const bool computed = iterations <= 100'000;
        LineSocket bot = Connect({"--sasl-user", "account", "--sasl-mechanism", "SCRAM-SHA-256"});
        EXPECT_EQ(UpToMechanism(bot, "sasl=SCRAM-SHA-256"), "AUTHENTICATE SCRAM-SHA-256");
        bot.Send("AUTHENTICATE +");
        ScramServer server(AccountPassword, iterations);
        bot.Send("AUTHENTICATE " + Base64(server.First(Payload(bot.ReadLine(5s)))));
        if (computed) {
            std::string signature;
            EXPECT_TRUE(server.ProofHolds(Payload(bot.ReadLine(5s)), signature));
            bot.Send("AUTHENTICATE " + Base64("v=" + signature));
            EXPECT_EQ(bot.ReadLine(5s), "AUTHENTICATE +");
        } else {
            // No proof: the bot quits at once (registration_test checks the
            // "AUTHENTICATE *" it sends first).
            std::vector<std::string> sent;
            // Reads until no further line comes, because the checks below need the complete list:
            // one counts the QUIT lines and the other shows that something was not sent.
            for (auto line = bot.ReadLine(5s); line; line = bot.ReadLine(5s)) sent.push_back(*line);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), "QUIT :SASL failed"), 1) << bot_->Log();
            // Each line is decoded first: a proof travels as base64, so ",p=" would not be visible
            // in the raw line.
            EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& line) {
                return Payload(line).find(",p=") != std::string::npos;
            }));
            EXPECT_TRUE(
                bot_->WaitForLog("SASL failed: the server asks for 1000000 SCRAM iterations, more than "
                                 "the 100000 the bot computes",
                                 5s))
                << bot_->Log();
        }
        bot_.reset();
    }
}

TEST_F(SaslServerTest, ExternalAndCertFpSendTheClientCertificate)
{
    const Certificates certificates = MakeCertificates(dir_.path());
    // The client's certificate and key in one private file.
    const auto client = dir_.path() / "client.pem";
    // Certificate first, then its key, joined in one PEM file, as the bot gets only this one path
    // in --client-cert.
    WriteFile(client, ReadFile(certificates.self_signed_cert) + ReadFile(certificates.self_signed_key));
    MakePrivate(client);
    // Both rounds present the certificate in the TLS handshake; they differ in whether the bot is
    // also told to log in with it through SASL.
    for (const bool sasl : {false, true}) {
        SCOPED_TRACE(sasl ? "SASL EXTERNAL" : "CertFP alone");
        std::vector<std::string> options{"--ca-file", certificates.ca.string(), "--client-cert",
                                         client.string()};
        if (sasl) options.insert(options.end(), {"--sasl-mechanism", "EXTERNAL"});
        // Not through Connect, which always adds "--no-tls" and returns a plain socket. The
        // accepted connection is wrapped in TLS below.
        bot_ = StartBot(dir_, BotOptions(options, true));
        auto accepted = listener_.Accept(10s);
        ASSERT_TRUE(accepted.has_value()) << bot_->Log();
        auto bot = TlsLineSocket::Accept(std::move(*accepted), certificates.server_cert,
                                         certificates.server_key, 10s, true);
        ASSERT_TRUE(bot) << bot_->Log();
        // Checked before any IRC line is exchanged, and in both rounds: the certificate belongs to
        // the handshake and not to SASL.
        EXPECT_EQ(bot->PeerFingerprint(), certificates.self_signed_fingerprint);
        if (sasl) {
            EXPECT_EQ(UpToMechanism(*bot, "sasl=EXTERNAL"), "AUTHENTICATE EXTERNAL");
            bot->Send("AUTHENTICATE +");
            // The bot's payload is empty, since the certificate already says who it is.
            EXPECT_EQ(bot->ReadLine(5s), "AUTHENTICATE +");
            bot->Send(":fake.test 903 cpbot :SASL authentication successful");
        } else {
            EXPECT_EQ(bot->ReadLine(10s), "CAP LS 302");
            // SASL is on offer, but no mechanism was asked for: the bot must reach CAP END
            // although the test acknowledges no request.
            bot->Send(":fake.test CAP * LS :sasl=EXTERNAL");
        }
        EXPECT_TRUE(bot->WaitFor("CAP END", 5s)) << bot_->Log();
        bot_.reset();
    }
}

TEST_F(SaslServerTest, EcdsaSignsTheServersChallenge)
{
    // One key pair serves both sides: the private key goes to the bot in a file, and the test
    // checks the signature with the same object.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    const auto key_file = dir_.path() / "bot.ecdsa.pem";
    {
        FILE* out = std::fopen(key_file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        // Closing flushes the key to disk, which must happen before the bot starts and reads it.
        std::fclose(out);
    }
    MakePrivate(key_file);
    // Without TLS too: a signature of a one-time challenge is nothing to replay.
    LineSocket bot = Connect({"--sasl-user", "account", "--sasl-ecdsa-key", key_file.string()}, false);
    EXPECT_EQ(UpToMechanism(bot, "sasl=PLAIN,ECDSA-NIST256P-CHALLENGE"),
              "AUTHENTICATE ECDSA-NIST256P-CHALLENGE");
    bot.Send("AUTHENTICATE +");
    // The account name goes first; the server answers it with the challenge.
    EXPECT_EQ(Payload(bot.ReadLine(5s)), "account");
    // 32 bytes, the size of a SHA-256 digest, since the challenge is signed in place of one.
    std::string challenge(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(challenge.data()), static_cast<int>(challenge.size()));
    bot.Send("AUTHENTICATE " + Base64(challenge));
    const std::string signature = Payload(bot.ReadLine(5s));
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(context), 1);
    // No digest is set on the context, so the challenge itself is taken as the hash: a bot that
    // hashed it before signing would fail. EVP_PKEY_verify gives 1 only for a match, while 0 and
    // negative values mean a mismatch or an error.
    EXPECT_EQ(
        EVP_PKEY_verify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                        reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size()),
        1);
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
}

TEST_F(SaslServerTest, WrongPasswordTwiceIsAConfigurationError)
{
    LineSocket first = Connect({"--sasl-user", "account", "--allow-plaintext-sasl"});
    // Points at the connection in use, so that the loop body is the same for the first one and for
    // the reconnection held in second.
    LineSocket* bot = &first;
    std::optional<LineSocket> second;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(UpToMechanism(*bot, "sasl=PLAIN"), "AUTHENTICATE PLAIN");
        bot->Send("AUTHENTICATE +");
        // The credentials are read and dropped: the server refuses them with 904 whatever they
        // are.
        bot->ReadLine(5s);
        bot->Send(":fake.test 904 cpbot :SASL authentication failed");
        EXPECT_TRUE(bot->WaitFor("QUIT", 5s));
        EXPECT_TRUE(bot->WaitForClose(5s));
        if (attempt == 1) {
            auto accepted = listener_.Accept(15s);  // after the first back-off
            ASSERT_TRUE(accepted.has_value()) << bot_->Log();
            second.emplace(std::move(*accepted));
            bot = &*second;
        }
    }
    // The bot ends by itself, without a signal. Status 2 is also what --check-config gives for
    // options it refuses, while SIGTERM leads to 0.
    EXPECT_EQ(bot_->Wait(10s), Exited(2)) << bot_->Log();
    EXPECT_NE(bot_->Log().find("refused the account or its password 2 times in a row"), std::string::npos)
        << bot_->Log();
}

// Services that are not there yet (a server just restarted, its services
// not linked again): SASL is tried again after 1 s, then 2 s, not after the
// back-off, and however often, it is no wrong password. The bot logs each
// delay before it waits; the test prints how long it did wait.
TEST_F(SaslServerTest, SaslWithoutTheServicesIsTriedAgainSoon)
{
    struct Row {
        const char* name;
        std::string caps;
        std::vector<std::string> answer;  // to AUTHENTICATE PLAIN; empty: no sasl offered at all
    };
    // The three ways in which missing services show: an aborted exchange, an empty mechanism list
    // followed by 904, and no sasl capability. The 904 in the second row must not count as a wrong
    // password.
    const Row rows[] = {
        {"aborted (906)", "sasl=PLAIN", {":fake.test 906 cpbot :SASL authentication aborted"}},
        {"no mechanisms (908)",
         "sasl",
         {":fake.test 908 cpbot  :are available SASL mechanisms",
          ":fake.test 904 cpbot :SASL authentication failed"}},
        {"no sasl capability", "multi-prefix", {}},
    };
    using Clock = std::chrono::steady_clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Optional, so that the socket can be dropped after each refusal and replaced by the next
        // connection.
        std::optional<LineSocket> bot = Connect({"--sasl-user", "account", "--allow-plaintext-sasl"});
        std::vector<Clock::time_point> refused;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_EQ(bot->ReadLine(10s), "CAP LS 302");
            // On the third, the services are back.
            bot->Send(":fake.test CAP * LS :" + (attempt == 3 ? std::string("sasl=PLAIN") : row.caps));
            if (attempt == 3) {
                ASSERT_TRUE(bot->WaitFor("CAP REQ :sasl", 5s)) << bot_->Log();
                bot->Send(":fake.test CAP cpbot ACK :sasl");
                ASSERT_TRUE(bot->WaitFor("AUTHENTICATE PLAIN", 5s));
                bot->Send("AUTHENTICATE +");
                bot->ReadLine(5s);
                bot->Send(":fake.test 903 cpbot :SASL authentication successful");
                ASSERT_TRUE(bot->WaitFor("CAP END", 5s));
                bot->Send(":fake.test 001 cpbot :Welcome");
                EXPECT_TRUE(bot_->WaitForLog("registered as cpbot", 5s)) << bot_->Log();
                // The bot is registered and will not reconnect, so the waiting and the delay
                // checks below do not apply.
                break;
            }
            // With nothing to answer, sasl was never offered: the bot asks for nothing and must
            // close the connection by itself.
            if (!row.answer.empty()) {
                ASSERT_TRUE(bot->WaitFor("CAP REQ :sasl", 5s));
                bot->Send(":fake.test CAP cpbot ACK :sasl");
                ASSERT_TRUE(bot->WaitFor("AUTHENTICATE ", 5s));
                for (const std::string& line : row.answer) bot->Send(line);
            }
            EXPECT_TRUE(bot->WaitForClose(5s)) << bot_->Log();
            refused.push_back(Clock::now());
            // Emptied before Accept, so that a reconnection that never comes leaves bot without a
            // value and the ASSERT below catches it.
            bot.reset();
            if (auto next = listener_.Accept(10s)) bot.emplace(std::move(*next));
            ASSERT_TRUE(bot.has_value()) << bot_->Log();
            // Only printed, as it depends on how busy the machine is; the checks use the delay
            // that the bot logged.
            const double waited = Seconds(Clock::now() - refused.back()).count();
            // 1 s, then 2 s: not the back-off of a failing network (which
            // takes up to a fifth off each delay).
            const std::vector<double> delays = ReconnectDelays(bot_->Log());
            // The log runs on across reconnections, so after attempt 2 it holds two delays. An
            // ASSERT, since back() needs at least one.
            ASSERT_EQ(delays.size(), static_cast<std::size_t>(attempt))
                << "each delay is logged before the reconnection: " << bot_->Log();
            // Compared exactly: these delays carry no jitter, and 1.0 and 2.0 have exact values as
            // doubles.
            EXPECT_EQ(delays.back(), attempt == 1 ? 1.0 : 2.0) << bot_->Log();
            std::cout << row.name << ", attempt " << attempt << ": reconnected after " << waited
                      << " s (the bot's delay " << delays.back() << " s)\n";
        }
        EXPECT_TRUE(bot_->running()) << "no wrong password: " << bot_->Log();
        EXPECT_NE(bot_->Log().find("the services seem not to be there yet"), std::string::npos);
        // The exit status after SIGTERM shows that the refusals before did not turn into the
        // configuration error, status 2.
        bot_->Signal(SIGTERM);
        EXPECT_EQ(bot_->Wait(10s), Exited(0)) << bot_->Log();
    }
}

// 904 on the first connection after losing a registered one is taken for
// services that have not linked again; two 904s after that are a wrong
// password all the same.
TEST_F(SaslServerTest, AWrongPasswordAfterARestartStillEndsTheBot)
{
    // The first connection succeeds up to the welcome, because the leniency tested below applies
    // only after a registered connection is lost.
    std::optional<LineSocket> bot = Connect({"--sasl-user", "account", "--allow-plaintext-sasl"});
    EXPECT_EQ(UpToMechanism(*bot, "sasl=PLAIN"), "AUTHENTICATE PLAIN");
    bot->Send("AUTHENTICATE +");
    bot->ReadLine(5s);
    bot->Send(":fake.test 903 cpbot :SASL authentication successful");
    ASSERT_TRUE(bot->WaitFor("CAP END", 5s));
    bot->Send(":fake.test 001 cpbot :Welcome");
    ASSERT_TRUE(bot_->WaitForLog("registered as cpbot", 5s)) << bot_->Log();
    bot.reset();  // the server goes away
    // The first 904 is forgiven, the second counts as one and the third as two, which ends the
    // bot.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        if (auto next = listener_.Accept(15s)) bot.emplace(std::move(*next));
        ASSERT_TRUE(bot.has_value()) << bot_->Log();
        EXPECT_EQ(UpToMechanism(*bot, "sasl=PLAIN"), "AUTHENTICATE PLAIN");
        bot->Send("AUTHENTICATE +");
        bot->ReadLine(5s);
        bot->Send(":fake.test 904 cpbot :SASL authentication failed");
        EXPECT_TRUE(bot->WaitForClose(5s));
        bot.reset();
        // Not checked after the third refusal, when the bot is about to exit or already has.
        if (attempt < 3) {
            EXPECT_TRUE(bot_->running()) << bot_->Log();
        }
    }
    EXPECT_EQ(bot_->Wait(10s), Exited(2)) << bot_->Log();
    // "2 times", although the server sent 904 three times: the one just after the restart was not
    // counted.
    EXPECT_NE(bot_->Log().find("refused the account or its password 2 times in a row"), std::string::npos)
        << bot_->Log();
}

// Runs the bot with --check-config for each row, so no server is needed: the exit status and a
// piece of the output tell the verdict.
TEST(SaslCheckConfig, NoPasswordInTheClearWithoutConsent)
{
    TempDir dir;
    const auto readable = dir.path() / "client.pem";
    // The content does not matter, as the row that uses this file expects the complaint about its
    // permissions.
    WriteFile(readable, "not even a certificate");  // mode 0644
    struct Row {
        const char* name;
        std::vector<std::string> options;
        int status;
        // A piece of text that must appear in the output. Rows with status 0 have one too: an
        // accepted setup may still come with a warning, as PLAIN without TLS does once it is
        // allowed.
        const char* message;
    };
    const Row rows[] = {
        {"PLAIN without TLS", {"--no-tls", "--sasl-user", "a"}, 2, "--allow-plaintext-sasl"},
        {"PLAIN without TLS, allowed",
         {"--no-tls", "--sasl-user", "a", "--allow-plaintext-sasl"},
         0,
         "sends the password in the clear"},
        {"SCRAM alone without TLS",
         {"--no-tls", "--sasl-user", "a", "--sasl-mechanism", "SCRAM-SHA-256"},
         0,
         "guess the password offline"},
        {"PLAIN with TLS", {"--sasl-user", "a", "--sasl-mechanism", "PLAIN"}, 0, "no problems"},
        {"EXTERNAL without a certificate", {"--sasl-mechanism", "EXTERNAL"}, 2, "--client-cert"},
        {"an unknown mechanism", {"--sasl-mechanism", "DIGEST-MD5"}, 2, "SCRAM-SHA-256"},
        {"ECDSA without a key",
         {"--sasl-user", "a", "--sasl-mechanism", "ECDSA-NIST256P-CHALLENGE"},
         2,
         "--sasl-ecdsa-key"},
        {"a certificate file others may read",
         {"--client-cert", readable.string()},
         2,
         "may be read by others"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv{BotProgram(), "--allow-root",  "--plugin", PluginPath(), "--server",
                                      "h",          "--check-config"};
        // The row's options follow the common ones. "h" only fills the place of a server name.
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        // No name is looked up: the tests ask no resolver.
        Process bot(argv, dir.path() / "out.log",
                    {"BIOCOMPAT_SASL_PASSWORD=" + AccountPassword, "BIOCOMPAT_CHECK_NO_RESOLVE=1"});
        EXPECT_EQ(bot.Wait(10s), Exited(row.status)) << bot.Log();
        EXPECT_NE(bot.Log().find(row.message), std::string::npos) << bot.Log();
        // Removed so that each row starts without the output of the one before, whose text might
        // otherwise satisfy the find.
        std::filesystem::remove(dir.path() / "out.log");
    }
}

}  // namespace
}  // namespace biocompat::bot::testing
