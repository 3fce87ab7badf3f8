// The built bot's transport: strict transport security (STS) from scripted
// servers, and the log lines of connections that fail.
#include <signal.h>

#include <gtest/gtest.h>

#include "bot_harness.h"
#include "tls_line_socket.h"

namespace biocompat::bot::testing {
namespace {

class StsTest : public ::testing::Test {
protected:
    StsTest() : certificates_(MakeCertificates(dir_.path())) {}

    // The bot configured for the plain listener, keeping its state in the test's folder.
    std::unique_ptr<Process> StartPlainBot()
    {
        return StartBot(dir_, {"--no-tls", "--server", "127.0.0.1:" + std::to_string(plain_.port()), "--nick",
                               "cpbot", "--ca-file", certificates_.ca.string(), "--state-dir",
                               (dir_.path() / "state").string(), "-v"});
    }

    std::unique_ptr<TlsLineSocket> AcceptTls(const std::filesystem::path& cert,
                                             const std::filesystem::path& key)
    {
        auto accepted = tls_.Accept(15s);
        if (!accepted) return nullptr;
        return TlsLineSocket::Accept(std::move(*accepted), cert, key, 10s);
    }

    // A TLS connection that offers policy and registers the bot.
    void RegisterOverTls(Process& bot, const std::string& policy)
    {
        auto server = AcceptTls(certificates_.server_cert, certificates_.server_key);
        ASSERT_TRUE(server) << bot.Log();
        EXPECT_EQ(server->ReadLine(10s), "CAP LS 302");
        server->Send(":fake.test CAP * LS :multi-prefix sts=" + policy);
        EXPECT_TRUE(server->WaitFor("CAP END", 5s));
        server->Send(":fake.test 001 cpbot :Welcome");
        ASSERT_TRUE(bot.WaitForLog("registered as cpbot", 5s)) << bot.Log();
    }

    // The plain listener's connection: offers an upgrade to the TLS listener's port.
    void OfferUpgrade(Process& bot)
    {
        auto plain = plain_.Accept(10s);
        ASSERT_TRUE(plain.has_value()) << bot.Log();
        EXPECT_EQ(plain->ReadLine(5s), "CAP LS 302");
        plain->Send(":fake.test CAP * LS :sasl sts=port=" + std::to_string(tls_.port()) + ",duration=3600");
        EXPECT_TRUE(plain->WaitForClose(5s));
    }

    TempDir dir_;
    Certificates certificates_;
    Listener plain_;
    Listener tls_;
};

TEST_F(StsTest, UpgradeThenAPolicyKeptAcrossARestartUntilRemoved)
{
    {
        auto bot = StartPlainBot();
        OfferUpgrade(*bot);
        // A port in a policy received over TLS counts for nothing: the next start uses this one.
        RegisterOverTls(*bot, "duration=3600,port=1");
        EXPECT_TRUE(bot->WaitForLog("with TLS at once (STS)", 1s)) << bot->Log();
        bot->Signal(SIGTERM);
        EXPECT_EQ(bot->Wait(5s), Exited(0));
    }
    {
        // Configured without TLS, it still goes to the TLS port; the policy is removed there.
        auto bot = StartPlainBot();
        RegisterOverTls(*bot, "duration=0");
        EXPECT_TRUE(bot->WaitForLog("(the server's STS policy)", 1s)) << bot->Log();
        // The server closed that registered connection: the bot is back at
        // once, and with the policy gone, in plain text as configured.
        EXPECT_TRUE(plain_.Accept(5s).has_value()) << bot->Log();
        bot->Signal(SIGTERM);
        EXPECT_EQ(bot->Wait(5s), Exited(0));
    }
    auto bot = StartPlainBot();
    auto plain = plain_.Accept(10s);
    ASSERT_TRUE(plain.has_value()) << bot->Log();
    EXPECT_EQ(plain->ReadLine(5s), "CAP LS 302");
}

TEST_F(StsTest, AnUntrustedCertificateAfterTheUpgradeIsNeverAFallbackToPlainText)
{
    auto bot = StartPlainBot();
    OfferUpgrade(*bot);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(AcceptTls(certificates_.self_signed_cert, certificates_.self_signed_key));
        ASSERT_TRUE(bot->WaitForLog("certificate not accepted", 5s, attempt)) << bot->Log();
    }
    EXPECT_FALSE(plain_.Accept(0.1s).has_value()) << bot->Log();
}

// --insecure and --fingerprint, given with --no-tls, apply once STS
// upgrades the connection, as --ca-file does: here to a certificate no
// authority signed.
TEST_F(StsTest, InsecureOrAFingerprintServeTheUpgrade)
{
    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* log;
    };
    const Row rows[] = {
        {"--insecure", {"--insecure"}, "NOT verified: --insecure was given"},
        {"--fingerprint",
         {"--fingerprint", certificates_.self_signed_fingerprint},
         "verified: certificate matches --fingerprint"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> options{"--no-tls",
                                         "--server",
                                         "127.0.0.1:" + std::to_string(plain_.port()),
                                         "--nick",
                                         "cpbot",
                                         "--state-dir",
                                         (dir_.path() / row.name).string()};
        options.insert(options.end(), row.options.begin(), row.options.end());
        auto bot = StartBot(dir_, options);
        OfferUpgrade(*bot);
        auto server = AcceptTls(certificates_.self_signed_cert, certificates_.self_signed_key);
        ASSERT_TRUE(server) << bot->Log();
        EXPECT_EQ(server->ReadLine(10s), "CAP LS 302") << bot->Log();
        EXPECT_TRUE(bot->WaitForLog(row.log, 5s)) << bot->Log();
        bot->Signal(SIGTERM);
        EXPECT_EQ(bot->Wait(5s), Exited(0)) << bot->Log();
    }
}

// The delays the log gave after each failed attempt, in seconds.
std::vector<double> ReconnectDelays(const std::string& log)
{
    std::vector<double> delays;
    constexpr std::string_view says = "; reconnecting in ";
    for (auto at = log.find(says); at != std::string::npos; at = log.find(says, at + 1))
        delays.push_back(std::stod(log.substr(at + says.size())));
    return delays;
}

// A TLS port that takes the connection and then fails the bot, by closing
// at once or with a certificate the bot refuses, has counted a connection
// each time: the waits double (1, 2, 4 s, less a fifth at most), not a
// connection every second as for a port that refuses TCP.
TEST_F(StsTest, AnAcceptedConnectionThatFailsTlsBacksOff)
{
    for (const bool certificate : {false, true}) {
        SCOPED_TRACE(certificate ? "a certificate the bot refuses" : "closed at once");
        auto bot = StartBot(dir_, {"--server", "127.0.0.1:" + std::to_string(tls_.port()), "--nick", "cpbot",
                                   "--state-dir", (dir_.path() / "state").string(), "-v"});
        for (int attempt = 1; attempt <= 4; ++attempt) {
            SCOPED_TRACE(attempt);
            if (certificate) {
                EXPECT_FALSE(AcceptTls(certificates_.self_signed_cert, certificates_.self_signed_key));
            } else {
                auto accepted = tls_.Accept(15s);
                ASSERT_TRUE(accepted.has_value()) << bot->Log();
            }
            ASSERT_TRUE(bot->WaitForLog("reconnecting in", 10s, attempt)) << bot->Log();
        }
        const auto delays = ReconnectDelays(bot->Log());
        ASSERT_GE(delays.size(), 4u) << bot->Log();
        for (std::size_t i = 0; i < 4; ++i) EXPECT_GE(delays[i], 0.8 * (1 << i) - 0.05) << bot->Log();
        bot->Signal(SIGTERM);
        EXPECT_EQ(bot->Wait(5s), Exited(0)) << bot->Log();
    }
}

TEST(BotConnectionLog, WhatAFailedConnectionSays)
{
    struct Row {
        const char* name;
        const char* server_says;  // nothing: a silent server
        const char* expected;
        bool close = false;  // the server closes once it has said its part
    };
    const Row rows[] = {
        {"a silent plain-text port", nullptr,
         "the server did not answer the TLS handshake in 1 s (a plain-text port? try --no-tls)"},
        {"a handshake that stops half-way", "\x16\x03\x03\x00\x50",
         "TLS handshake with 127.0.0.1 timed out after 1 s"},
        {"a plain-text answer", "ERROR :Closing link: (plain@127.0.0.1) [no TLS here]\r\n",
         "the server answered in plain text: ERROR :Closing link: (plain@127.0.0.1) [no TLS here]"},
        {"a port that closes without a word", "",
         "TLS handshake with 127.0.0.1 failed: stream truncated (the server closed the connection without "
         "answering it; a plain-text port? try --no-tls)",
         true},
        {"an answer that is no TLS", "\x01\x02\x03\x04\x05\x06\x07\x08",
         " (the server's answer is no TLS; a plain-text port? try --no-tls)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Listener listener;
        auto bot = StartBot(
            dir, {"--server", "127.0.0.1:" + std::to_string(listener.port()), "--connect-timeout", "1"});
        auto connection = listener.Accept(10s);
        ASSERT_TRUE(connection.has_value()) << bot->Log();
        if (row.server_says != nullptr) {
            connection->ReadBytes(2s);  // the ClientHello
            connection->SendRaw(row.server_says);
        }
        if (row.close) connection.reset();
        EXPECT_TRUE(bot->WaitForLog(row.expected, 5s)) << bot->Log();
    }
}

TEST(BotConnectionLog, AnIpv6AddressInBracketsAndOneLinePerFailure)
{
    TempDir dir;
    const std::string port = std::to_string(FreePort());
    auto bot = StartBot(dir, {"--no-tls", "--server", "[::1]:" + port});
    ASSERT_TRUE(bot->WaitForLog("reconnecting in", 10s)) << bot->Log();
    const std::string log = bot->Log();
    EXPECT_NE(log.find("connecting to [::1]:" + port), std::string::npos) << log;
    EXPECT_NE(log.find("no connection to [::1]:" + port + ": cannot connect to [::1]:" + port),
              std::string::npos)
        << log;
    std::size_t count = 0;
    for (auto at = log.find("cannot connect"); at != std::string::npos;
         at = log.find("cannot connect", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
}

}  // namespace
}  // namespace biocompat::bot::testing
