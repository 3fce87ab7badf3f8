// The built bot logs in with each SASL mechanism that Atheme's services
// offer behind a local InspIRCd 3, to accounts the test registers.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "bot_harness.h"
#include "services_stack.h"

namespace biocompat::bot::testing {
namespace {

const std::string Password = "pencil-1234";

void MakePrivate(const std::filesystem::path& file)
{
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A new P-256 key in a private PEM file; its public point in base64, as NickServ SET PUBKEY takes it.
std::string NewEcdsaKey(const std::filesystem::path& file)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    FILE* out = std::fopen(file.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    MakePrivate(file);
    unsigned char* point = nullptr;
    const std::size_t length = EVP_PKEY_get1_encoded_public_key(key, &point);
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    encoded.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), point, static_cast<int>(length))));
    OPENSSL_free(point);
    EVP_PKEY_free(key);
    return encoded;
}

class ServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        certificates_ = new Certificates(MakeCertificates(dir_->path()));
        stack_ = new ServicesStack(*dir_, *certificates_);
        client_cert_ = dir_->path() / "client.pem";
        WriteFile(client_cert_,
                  ReadFile(certificates_->self_signed_cert) + ReadFile(certificates_->self_signed_key));
        MakePrivate(client_cert_);
        ecdsa_key_ = dir_->path() / "bot.ecdsa.pem";
        const std::string public_key = NewEcdsaKey(ecdsa_key_);
        stack_->RegisterAccount("cpbot", Password, certificates_->self_signed_fingerprint, public_key);
    }
    static void TearDownTestSuite()
    {
        delete stack_;
        delete certificates_;
        delete dir_;
    }

    std::unique_ptr<Process> StartTlsBot(std::vector<std::string> options,
                                         const std::string& password = Password)
    {
        options.insert(options.end(),
                       {"--server", "127.0.0.1:" + std::to_string(stack_->tls_port()), "--ca-file",
                        certificates_->ca.string(), "--nick", "cpbot", "--alt-nick", "cpbot2"});
        return StartBot(*dir_, options, {"BIOCOMPAT_SASL_PASSWORD=" + password});
    }

    static TempDir* dir_;
    static Certificates* certificates_;
    static ServicesStack* stack_;
    static std::filesystem::path client_cert_, ecdsa_key_;
};

TempDir* ServicesTest::dir_ = nullptr;
Certificates* ServicesTest::certificates_ = nullptr;
ServicesStack* ServicesTest::stack_ = nullptr;
std::filesystem::path ServicesTest::client_cert_;
std::filesystem::path ServicesTest::ecdsa_key_;

TEST_F(ServicesTest, TheServicesOfferPlainExternalAndEcdsa)
{
    // Atheme 7.2 as Debian builds it has no SCRAM; AUTHCOOKIE is for web logins, not for bots.
    EXPECT_EQ(stack_->Mechanisms(), "PLAIN,EXTERNAL,ECDSA-NIST256P-CHALLENGE");
}

TEST_F(ServicesTest, LogsInWithEachMechanism)
{
    struct Row {
        const char* mechanism;
        std::vector<std::string> options;
        const char* password;
    };
    const Row rows[] = {
        // The default with a password: SCRAM-SHA-256 first, but these services only offer PLAIN.
        {"PLAIN", {"--sasl-user", "cpbot"}, Password.c_str()},
        {"EXTERNAL", {"--client-cert", client_cert_.string(), "--sasl-mechanism", "EXTERNAL"}, ""},
        {"ECDSA-NIST256P-CHALLENGE", {"--sasl-user", "cpbot", "--sasl-ecdsa-key", ecdsa_key_.string()}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mechanism);
        auto bot = StartTlsBot(row.options, row.password);
        EXPECT_TRUE(
            bot->WaitForLog("SASL authentication succeeded (" + std::string(row.mechanism) + ")", 20s))
            << bot->Log();
        EXPECT_TRUE(bot->WaitForLog("registered as", 10s)) << bot->Log();
        bot->Signal(SIGTERM);
        EXPECT_EQ(bot->Wait(10s), Exited(0)) << bot->Log();
    }
}

TEST_F(ServicesTest, AWrongPasswordTwiceStopsTheBotWithStatusTwo)
{
    auto bot = StartTlsBot({"--sasl-user", "cpbot"}, "not-the-password");
    EXPECT_EQ(bot->Wait(40s), Exited(2)) << bot->Log();
    const std::string log = bot->Log();
    EXPECT_NE(log.find("SASL PLAIN refused (904"), std::string::npos) << log;
    EXPECT_NE(log.find("2 times in a row"), std::string::npos) << log;
}

// The bot connects while the services are away (just after a server's
// restart): SASL is tried again after 1 s, 2 s, ..., not after the back-off
// nor counted as a wrong password, and the bot is in within 3 s of the
// services linking again.
TEST_F(ServicesTest, BackWithinThreeSecondsOfTheServicesLinking)
{
    stack_->StopServices();
    auto bot = StartTlsBot({"--sasl-user", "cpbot", "--channel", "#back"});
    EXPECT_TRUE(bot->WaitForLog("the services seem not to be there yet", 20s)) << bot->Log();
    stack_->StartServices();
    const auto linked = std::chrono::steady_clock::now();
    EXPECT_TRUE(bot->WaitForLog("joined #back", 20s)) << bot->Log();
    const double back = Seconds(std::chrono::steady_clock::now() - linked).count();
    std::printf("in #back %.2f s after the services linked\n", back);
    EXPECT_LT(back, 3.0) << bot->Log();
    EXPECT_TRUE(bot->running());
    bot->Signal(SIGTERM);
    EXPECT_EQ(bot->Wait(10s), Exited(0)) << bot->Log();
}

}  // namespace
}  // namespace biocompat::bot::testing
