/*
 * Plays the server's side of a SASL login, one Answer call for each server message, and checks the
 * response, the error and, for SCRAM, whether the server has proved itself. A mechanism keeps its
 * place in the exchange between calls, so Answer("") comes first to get the client's opening
 * message. SCRAM takes its nonce as an argument, which lets a published exchange be replayed byte
 * for byte. The framing tests cover the layer below, where messages become base64 in AUTHENTICATE
 * lines and are gathered back from them.
 */
#include "hosts/bot/irc/sasl_mechanism.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

namespace biocompat::bot {
namespace {

// The example exchange of RFC 7677, section 3: user "user", password "pencil".
constexpr const char* RfcNonce = "rOprNGfwEbeRWgbNEkqO";
// The server's nonce is the client's with a part of its own added, from %hvY on. The client's
// final message has to carry the whole of it back.
constexpr const char* RfcServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr const char* RfcClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+"
    "Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr const char* RfcServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

const SaslCredentials RfcUser{"user", "pencil", ""};

TEST(SaslScram, TheRfc7677ExampleExchange)
{
    auto scram = MakeScramSha256(RfcUser, RfcNonce);
    EXPECT_EQ(scram->Answer("").response, "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    const SaslStep final_step = scram->Answer(RfcServerFirst);
    EXPECT_FALSE(final_step.error.has_value());
    EXPECT_EQ(final_step.response, RfcClientFinal);
    EXPECT_TRUE(scram->SuccessProblem().has_value());  // not proven yet
    const SaslStep last = scram->Answer(RfcServerFinal);
    EXPECT_FALSE(last.error.has_value());
    EXPECT_EQ(last.response, "");
    EXPECT_FALSE(scram->SuccessProblem().has_value());
}

TEST(SaslScram, RefusesAServerThatCannotProveItself)
{
    struct Row {
        const char* name;
        std::string server_first;
        std::string server_final;  // empty: the first message fails already
    };
    const std::string first = RfcServerFirst;
    // A server nonce must begin with ours and be longer. The one ending in kqOx adds a single x,
    // which is enough, so the rows that use it fail for their own reason: the count, the missing
    // salt or the extension.
    const Row rows[] = {
        {"wrong server signature", first, "v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
        {"no signature", first, "x=1"},
        {"an error instead", first, "e=invalid-proof"},
        {"a nonce that is not ours", "r=someoneElse123,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", ""},
        {"our nonce without the server's part", "r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
         ""},
        {"a billion rounds", "r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1000000000", ""},
        {"no salt", "r=rOprNGfwEbeRWgbNEkqOx,i=4096", ""},
        {"a mandatory extension", "m=ext,r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto scram = MakeScramSha256(RfcUser, RfcNonce);
        // The opening message is not looked at here, but the call is needed: it moves the exchange
        // on, so that the next Answer is read as the server's first message.
        scram->Answer("");
        const SaslStep step = scram->Answer(row.server_first);
        if (row.server_final.empty()) {
            EXPECT_TRUE(step.error.has_value());
            continue;
        }
        ASSERT_FALSE(step.error.has_value());
        EXPECT_TRUE(scram->Answer(row.server_final).error.has_value());
        // A failed proof leaves SuccessProblem set, so a server that reports success after it is
        // still not believed.
        EXPECT_TRUE(scram->SuccessProblem().has_value());
    }
}

// What networks ask for is computed; more would hold up the bot's only
// thread (a million rounds take over a second) and is refused, saying why.
TEST(SaslScram, IterationCountsUpToOneHundredThousand)
{
    struct Row {
        std::string count;
        const char* error;  // nothing: computed
    };
    // The limit itself is still computed; one more is refused. The row of many nines does not fit
    // in 64 bits and must come out as too many, not wrap round to a small count or be called no
    // number.
    const Row rows[] = {
        {"1", nullptr},
        {"4096", nullptr},
        {"100000", nullptr},
        {"100001", "the server asks for 100001 SCRAM iterations, more than the 100000 the bot computes"},
        {"1000000", "the server asks for 1000000 SCRAM iterations, more than the 100000 the bot computes"},
        {"99999999999999999999999", "SCRAM iterations, more than the 100000 the bot computes"},
        {"0", "the server's SCRAM iteration count 0 is not a number from 1 up"},
        {"-4096", "is not a number from 1 up"},
        {"4096x", "is not a number from 1 up"},
        {"", "is not a number from 1 up"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        auto scram = MakeScramSha256(RfcUser, RfcNonce);
        scram->Answer("");
        const SaslStep step =
            scram->Answer("r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=" + row.count);
        if (row.error == nullptr) {
            // The streamed *step.error is evaluated only when the expectation fails, and then the
            // optional holds a value.
            EXPECT_FALSE(step.error.has_value()) << *step.error;
            EXPECT_TRUE(step.response.starts_with("c=biws,r=rOprNGfwEbeRWgbNEkqOx,p=")) << step.response;
        } else {
            ASSERT_TRUE(step.error.has_value());
            // A substring is enough, so a row may give the whole text or only the part that
            // matters to it.
            EXPECT_NE(step.error->find(row.error), std::string::npos) << *step.error;
            EXPECT_EQ(step.response, "");
        }
    }
}

TEST(SaslScram, UserNamesAreEscaped)
{
    const SaslCredentials credentials{"a=b,c", "p", ""};
    // In SCRAM a comma ends an attribute and an equals sign follows its letter, so inside a name
    // they are sent as =2C and =3D: a=b,c becomes a=3Db=2Cc.
    EXPECT_EQ(MakeScramSha256(credentials, "N")->Answer("").response, "n,,n=a=3Db=2Cc,r=N");
}

TEST(SaslPlain, AccountTwiceThenPassword)
{
    const SaslCredentials credentials{"account", "secret", ""};
    auto plain = MakeSaslMechanism("PLAIN", credentials);
    // The length is given because the text holds NUL bytes, at which a plain literal would be cut
    // after the first account: 7 + 1 + 7 + 1 + 6 = 22.
    EXPECT_EQ(plain->Answer("").response, std::string("account\0account\0secret", 22));
    EXPECT_TRUE(plain->Answer("").error.has_value());
}

// Gives a new private key at each call, so two calls never share one. With no cipher and no
// password the PEM is unencrypted and can be read back without a passphrase.
std::string NewP256KeyPem()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text is copied before BIO_free releases it.
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

TEST(SaslEcdsa, SendsTheAccountThenASignatureTheKeyVerifies)
{
    const SaslCredentials credentials{"account", "", NewP256KeyPem()};
    ASSERT_FALSE(EcdsaKeyProblem(credentials.ecdsa_key_pem).has_value());
    auto ecdsa = MakeSaslMechanism("ECDSA-NIST256P-CHALLENGE", credentials);
    EXPECT_EQ(ecdsa->Answer("").response, "account");
    const std::string challenge(32, '\x5a');
    const SaslStep step = ecdsa->Answer(challenge);
    ASSERT_FALSE(step.error.has_value());

    // This BIO reads the PEM in place without copying it, so credentials must outlive it. The key
    // read is the private one, which also holds the public part that verifying needs.
    BIO* bio =
        BIO_new_mem_buf(credentials.ecdsa_key_pem.data(), static_cast<int>(credentials.ecdsa_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(context), 1);
    // EVP_PKEY_verify takes the 32 bytes as a finished digest and hashes nothing, so this passes
    // only if the challenge was signed as it came. An ECDSA signature normally differs from run to
    // run, so it is verified, not compared with a fixed value.
    EXPECT_EQ(EVP_PKEY_verify(context, reinterpret_cast<const unsigned char*>(step.response.data()),
                              step.response.size(), reinterpret_cast<const unsigned char*>(challenge.data()),
                              challenge.size()),
              1);
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    BIO_free(bio);
    // One challenge ends the exchange; a second is an error, not another signature.
    EXPECT_TRUE(ecdsa->Answer(challenge).error.has_value());
}

TEST(SaslEcdsa, RefusesKeysThatAreNotP256)
{
    EVP_PKEY* other = EVP_EC_gen("P-384");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, other, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const std::string p384(data, static_cast<std::size_t>(BIO_get_mem_data(bio, &data)));
    BIO_free(bio);
    EVP_PKEY_free(other);
    for (const std::string& pem : {std::string("not a key"), p384})
        EXPECT_TRUE(EcdsaKeyProblem(pem).has_value());
}

TEST(SaslFraming, MessagesAreCutIntoFourHundredByteLines)
{
    const std::size_t head = std::string("AUTHENTICATE ").size();
    // A line of exactly 400 bytes tells the receiver that more follows, so a message that fills
    // its last line needs a lone + after it to end.
    const auto exact = AuthenticateLines(std::string(300, 'p'));  // 400 bytes of base64
    ASSERT_EQ(exact.size(), 2u);
    EXPECT_EQ(exact[0].size(), head + 400);
    EXPECT_EQ(exact[1], "AUTHENTICATE +");
    // The first 300 bytes fill one line and the last byte becomes 4 characters with padding. That
    // short line ends the message, so no + follows.
    const auto longer = AuthenticateLines(std::string(301, 'p'));
    ASSERT_EQ(longer.size(), 2u);
    EXPECT_EQ(longer[1].size(), head + 4);
    EXPECT_EQ(AuthenticateLines(""), std::vector<std::string>{"AUTHENTICATE +"});
}

TEST(SaslFraming, ServerPiecesAreGathered)
{
    const std::string message(450, 'm');
    const std::string encoded = Base64Encode(message);  // 600 bytes
    AuthenticateReader reader;
    // 400 bytes is a full piece, so the reader waits; the 200 that follow are short and complete
    // the message.
    EXPECT_FALSE(reader.Add(encoded.substr(0, 400)).message.has_value());
    EXPECT_EQ(reader.Add(encoded.substr(400)).message, message);
    // The same reader goes on to the next message, so nothing of the last one may be left in it. A
    // + with nothing gathered is an empty message.
    EXPECT_EQ(reader.Add("+").message, "");
    EXPECT_TRUE(reader.Add("not*base64").error.has_value());
    // Texts for 0, 1, 2 and 3 bytes, which between them cover no padding, two signs and one.
    for (const char* text : {"", "YQ==", "YWI=", "YWJj"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64Encode(*Base64Decode(text)), text);
    }
}

}  // namespace
}  // namespace biocompat::bot
