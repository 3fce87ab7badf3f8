/*
 * Drives the opening of an IRC connection, from CAP LS to the 001 welcome, by handing a
 * Registration server lines and times and checking what comes back. Start is called first, then
 * OnMessage for a server line or OnTick for passing time. The caller passes the time in, so no
 * test has to wait. These calls return an outcome: lines to send, log entries and perhaps a
 * failure. What must last between calls, such as the nick, the acknowledged capabilities or the
 * STS offer, stays in the object and is read through its accessors.
 */
#include "hosts/bot/irc/registration.h"

#include "hosts/bot/irc/sasl_mechanism.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

using biocompat::testing::Start;

// The result is dereferenced unchecked, so a test may pass only lines that ParseIrcLine accepts.
IrcMessage Message(std::string_view line) { return *ParseIrcLine(line); }

// Settings without SASL, and with tls left at its default. The STS row that uses them unchanged
// expects the connection to be given up, so that default has to mean a connection without TLS.
RegistrationSettings Plain()
{
    RegistrationSettings settings;
    settings.nick = "cpbot";
    settings.alt_nicks = {"cpbot2"};
    settings.user = "cp";
    settings.realname = "Compat bot";
    return settings;
}

// tls is on by default because the bot will not send PLAIN over an unencrypted connection: with
// tls false and PLAIN as the sole mechanism, the exchange ends in QUIT. The order of the
// mechanisms is the order in which the bot prefers them.
RegistrationSettings WithSasl(bool optional = false, std::vector<std::string> mechanisms = {"PLAIN"},
                              bool tls = true)
{
    RegistrationSettings settings = Plain();
    settings.sasl = {"account", "secret", ""};
    settings.sasl_mechanisms = std::move(mechanisms);
    settings.sasl_optional = optional;
    settings.tls = tls;
    return settings;
}

TEST(Registration, StartsWithCapThenNickAndUser)
{
    Registration registration(Plain());
    // The opening goes out in one batch, without waiting for an answer to CAP LS, so a server that
    // ignores CAP still gets NICK and USER.
    EXPECT_EQ(registration.Start(Start).send,
              (std::vector<std::string>{"CAP LS 302", "NICK cpbot", "USER cp 0 * :Compat bot"}));
}

// A server's lines and what the bot answers to each, in order.
struct Exchange {
    std::string line;
    // Compared whole and in order; an empty list means that the bot must stay silent, not that its
    // answer is ignored.
    std::vector<std::string> send;
    // A step can both send and fail: a required SASL that is refused sends QUIT and reports a
    // failure in the same outcome.
    bool fails = false;
};

// Needs a Registration that has not been started, since it calls Start itself and drops the
// opening lines. All steps happen at the same instant, so no timeout can interfere with a script.
void Play(Registration& registration, const std::vector<Exchange>& script)
{
    registration.Start(Start);
    for (const Exchange& step : script) {
        SCOPED_TRACE(step.line);
        const auto outcome = registration.OnMessage(Message(step.line), Start);
        EXPECT_EQ(outcome.send, step.send);
        EXPECT_EQ(outcome.failure.has_value(), step.fails);
    }
}

// CAP END must wait until nothing is outstanding, because a server holds back 001 until it
// arrives. A list line with "*" before its colon announces more, so the bot stays silent until the
// last one. The account capabilities and sasl go in separate CAP REQ lines, as a server accepts or
// refuses a request as a whole; one refusal then cannot take the other down. With both asked for,
// the ACK of account-notify sends nothing, since sasl is still open.
TEST(Registration, CapabilityAndSaslConversations)
{
    // The 22 bytes (7 + 1 + 7 + 1 + 6) become 32 Base64 characters, the last two of them padding,
    // so the payload fits one AUTHENTICATE line.
    const std::string plain_lines =
        "AUTHENTICATE YWNjb3VudABhY2NvdW50AHNlY3JldA==";  // account\0account\0secret
    struct Row {
        const char* name;
        // The bot uses the first of its mechanisms that the server lists: SCRAM-SHA-256 then
        // PLAIN, against EXTERNAL,PLAIN, gives PLAIN. A bare "sasl" lists nothing, so the first of
        // its own is tried. A 908 then only supplies the list and sends nothing; it is the 904
        // after it that moves the bot on to PLAIN.
        RegistrationSettings settings;
        std::vector<Exchange> script;
        // Tells whether a 001 was seen, not whether all went well. A server that sends 001 without
        // any CAP answer leaves this true although the step fails for lack of the required SASL.
        // Scripts that stop before 001 expect false even when SASL succeeded.
        bool registered;
    };
    // The nick row shows how names are derived: cpbot, then the configured cpbot2, then cpbot_,
    // cpbot_1 and cpbot_2. The numerics 432, 433 and 437 all move on to the next name. In the
    // SCRAM row the 903 arrives before the server has shown that it knows the password, so the bot
    // must not accept it as success.
    const Row rows[] = {
        {"no SASL wanted",
         Plain(),
         {{":s CAP * LS :multi-prefix sasl", {"CAP END"}}, {":s 001 cpbot :Welcome", {}}},
         true},
        {"the account capabilities, when offered",
         Plain(),
         {{":s CAP * LS :multi-prefix account-tag extended-join", {"CAP REQ :account-tag extended-join"}},
          {":s CAP cpbot ACK :account-tag extended-join", {"CAP END"}},
          {":s 001 cpbot :Welcome", {}}},
         true},
        {"the account capabilities refused",
         Plain(),
         {{":s CAP * LS :account-notify", {"CAP REQ :account-notify"}},
          {":s CAP cpbot NAK :account-notify", {"CAP END"}},
          {":s 001 cpbot :Welcome", {}}},
         true},
        {"the account capabilities, then SASL",
         WithSasl(),
         {{":s CAP * LS :sasl account-notify", {"CAP REQ :account-notify", "CAP REQ :sasl"}},
          {":s CAP cpbot ACK :account-notify", {}},
          {":s CAP cpbot ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", {plain_lines}},
          {":s 903 cpbot :SASL authentication successful", {"CAP END"}},
          {":s 001 cpbot :Welcome", {}}},
         true},
        {"capabilities over several lines",
         WithSasl(),
         {{":s CAP * LS * :multi-prefix", {}},
          {":s CAP * LS :sasl=PLAIN,EXTERNAL", {"CAP REQ :sasl"}},
          {":s CAP cpbot ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", {plain_lines}},
          {":s 900 cpbot cpbot!cp@h account :You are now logged in", {}},
          {":s 903 cpbot :SASL authentication successful", {"CAP END"}},
          {":s 001 cpbot :Welcome", {}}},
         true},
        {"SASL refused",
         WithSasl(),
         {{":s CAP * LS :sasl", {"CAP REQ :sasl"}},
          {":s CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", {plain_lines}},
          {":s 904 cpbot :SASL authentication failed", {"QUIT :SASL failed"}, true}},
         false},
        {"SASL refused but optional",
         WithSasl(true),
         {{":s CAP * LS :sasl", {"CAP REQ :sasl"}},
          {":s CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", {plain_lines}},
          {":s 904 cpbot :SASL authentication failed", {"CAP END"}},
          {":s 001 cpbot :Welcome", {}}},
         true},
        {"capability NAK",
         WithSasl(),
         {{":s CAP * LS :sasl", {"CAP REQ :sasl"}}, {":s CAP * NAK :sasl", {"QUIT :SASL failed"}, true}},
         false},
        {"capability NAK, optional",
         WithSasl(true),
         {{":s CAP * LS :sasl", {"CAP REQ :sasl"}}, {":s CAP * NAK :sasl", {"CAP END"}}},
         false},
        {"server without SASL",
         WithSasl(),
         {{":s CAP * LS :multi-prefix", {"QUIT :SASL failed"}, true}},
         false},
        {"server without CAP registers without SASL",
         WithSasl(),
         {{":s 001 cpbot :Welcome", {"QUIT :SASL failed"}, true}},
         true},
        {"the first of ours that the server lists",
         WithSasl(false, {"SCRAM-SHA-256", "PLAIN"}),
         {{":s CAP * LS :sasl=EXTERNAL,PLAIN", {"CAP REQ :sasl"}},
          {":s CAP * ACK :sasl", {"AUTHENTICATE PLAIN"}}},
         false},
        {"none of ours listed",
         WithSasl(false, {"SCRAM-SHA-256", "PLAIN"}),
         {{":s CAP * LS :sasl=EXTERNAL", {"CAP REQ :sasl"}},
          {":s CAP * ACK :sasl", {"QUIT :SASL failed"}, true}},
         false},
        {"908 names what the server takes: the next mechanism",
         WithSasl(false, {"SCRAM-SHA-256", "PLAIN"}),
         {{":s CAP * LS :sasl", {"CAP REQ :sasl"}},
          {":s CAP * ACK :sasl", {"AUTHENTICATE SCRAM-SHA-256"}},
          {":s 908 cpbot PLAIN,EXTERNAL :are available SASL mechanisms", {}},
          {":s 904 cpbot :SASL authentication failed", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", {plain_lines}},
          {":s 903 cpbot :SASL authentication successful", {"CAP END"}}},
         false},
        {"PLAIN never in the clear unless allowed",
         WithSasl(false, {"PLAIN"}, false),
         {{":s CAP * LS :sasl=PLAIN", {"CAP REQ :sasl"}},
          {":s CAP * ACK :sasl", {"QUIT :SASL failed"}, true}},
         false},
        {"EXTERNAL: the certificate speaks",
         WithSasl(false, {"EXTERNAL"}),
         {{":s CAP * LS :sasl=EXTERNAL", {"CAP REQ :sasl"}},
          {":s CAP * ACK :sasl", {"AUTHENTICATE EXTERNAL"}},
          {"AUTHENTICATE +", {"AUTHENTICATE +"}},
          {":s 903 cpbot :SASL authentication successful", {"CAP END"}}},
         false},
        {"SCRAM success without the server's proof",
         WithSasl(false, {"SCRAM-SHA-256"}),
         {{":s CAP * LS :sasl=SCRAM-SHA-256", {"CAP REQ :sasl"}},
          {":s CAP * ACK :sasl", {"AUTHENTICATE SCRAM-SHA-256"}},
          {":s 903 cpbot :SASL authentication successful", {"QUIT :SASL failed"}, true}},
         false},
        {"a plain connection offered STS goes no further",
         Plain(),
         {{":s CAP * LS :sts=port=6697,duration=300 sasl", {}, true}},
         false},
        {"nick taken: the alternative, then underscore, then a numbered stem",
         Plain(),
         {{":s 433 * cpbot :Nickname already in use", {"NICK cpbot2"}},
          {":s 433 * cpbot2 :Nickname already in use", {"NICK cpbot_"}},
          {":s 432 * cpbot_ :Erroneous nickname", {"NICK cpbot_1"}},
          {":s 437 * cpbot_1 :Nick unavailable", {"NICK cpbot_2"}},
          {":s 001 cpbot_2 :Welcome", {}}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Registration registration(row.settings);
        Play(registration, row.script);
        EXPECT_EQ(registration.registered(), row.registered);
    }
}

// A SCRAM step the bot will not take (here: more iterations than it
// computes) ends the exchange with "AUTHENTICATE *" before anything else:
// with --sasl-optional the bot registers without it, else it quits.
TEST(Registration, ScramTooCostlyAbortsTheExchange)
{
    for (const bool optional : {false, true}) {
        SCOPED_TRACE(optional ? "optional" : "required");
        Registration registration(WithSasl(optional, {"SCRAM-SHA-256"}));
        registration.Start(Start);
        registration.OnMessage(Message(":s CAP * LS :sasl=SCRAM-SHA-256"), Start);
        registration.OnMessage(Message(":s CAP * ACK :sasl"), Start);
        // The bot's first SCRAM message. It has to be read back, because the server's reply must
        // begin with the nonce the bot chose.
        const auto first = registration.OnMessage(Message("AUTHENTICATE +"), Start);
        ASSERT_EQ(first.send.size(), 1u);
        const auto client_first = Base64Decode(first.send[0].substr(std::string("AUTHENTICATE ").size()));
        ASSERT_TRUE(client_first.has_value());
        // Takes everything after ",r=" to the end, which relies on the nonce being the last field
        // of the message.
        const std::string nonce = client_first->substr(client_first->find(",r=") + 3);
        // The added "x" stands in for the server's own part of the nonce, so that the reply fails
        // on its iteration count, 1000000 against a limit of 100000, and not on its nonce.
        const auto refused = registration.OnMessage(
            Message("AUTHENTICATE " + Base64Encode("r=" + nonce + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1000000")),
            Start);
        // Stops the test here if nothing was sent, as send[0] and send.back() below need an
        // element.
        ASSERT_FALSE(refused.send.empty());
        EXPECT_EQ(refused.send[0], "AUTHENTICATE *");
        const std::string why =
            "the server asks for 1000000 SCRAM iterations, more than the 100000 the bot computes";
        // When SASL is optional the reason must still reach the log, since no failure carries it
        // to the caller.
        if (optional) {
            EXPECT_FALSE(refused.failure.has_value());
            ASSERT_EQ(refused.log.size(), 1u);
            EXPECT_NE(refused.log[0].text.find(why), std::string::npos) << refused.log[0].text;
        } else {
            EXPECT_EQ(refused.failure, "SASL failed: " + why);
            EXPECT_EQ(refused.send.back(), "QUIT :SASL failed");
        }
    }
}

TEST(Registration, KnowsWhichCapabilitiesTheServerAcknowledged)
{
    Registration registration(Plain());
    // The request follows the bot's own order, not the server's: account-notify is offered second
    // but asked for last. The final ACK names a capability that was not requested, and must
    // neither enable it nor draw an answer.
    Play(registration, {{":s CAP * LS :account-tag account-notify extended-join",
                         {"CAP REQ :account-tag extended-join account-notify"}},
                        {":s CAP cpbot ACK :account-tag extended-join account-notify", {"CAP END"}},
                        {":s CAP cpbot ACK :sasl", {}}});
    EXPECT_TRUE(registration.cap_enabled("account-tag"));
    EXPECT_TRUE(registration.cap_enabled("account-notify"));
    EXPECT_FALSE(registration.cap_enabled("sasl")) << "never asked for";
}

TEST(Registration, NickAfterRegistrationIsTheOneTheServerGave)
{
    Registration registration(Plain());
    Play(registration, {{":s 433 * cpbot :in use", {"NICK cpbot2"}}, {":s 001 cpbot2 :Welcome", {}}});
    EXPECT_EQ(registration.nick(), "cpbot2");
}

TEST(Registration, GivesUpAfterManyRefusedNicks)
{
    Registration registration(Plain());
    registration.Start(Start);
    bool failed = false;
    // Stops at the first failure; the 100 rounds only keep the loop finite, so the exact number of
    // nicks tried is not fixed here.
    for (int i = 0; i < 100 && !failed; ++i)
        failed = registration.OnMessage(Message(":s 433 * x :in use"), Start).failure.has_value();
    EXPECT_TRUE(failed);
}

TEST(Registration, SaslTimesOutAfterFifteenSeconds)
{
    for (const bool optional : {false, true}) {
        SCOPED_TRACE(optional ? "optional" : "required");
        Registration registration(WithSasl(optional));
        registration.Start(Start);
        registration.OnMessage(Message(":s CAP * LS :sasl"), Start);
        registration.OnMessage(Message(":s CAP * ACK :sasl"), Start + seconds(1));
        // The 15 seconds do not run from the ACK: that came at second 1, and counting from it
        // would put the limit at 16. Second 14 is still in time and second 15 is already too late.
        EXPECT_FALSE(registration.OnTick(Start + seconds(14)).failure.has_value());
        const auto outcome = registration.OnTick(Start + seconds(15));
        EXPECT_EQ(outcome.failure.has_value(), !optional);
        if (optional) {
            EXPECT_EQ(outcome.send, std::vector<std::string>{"CAP END"});
        }
    }
}

TEST(Registration, NotRegisteredWithinAMinuteFails)
{
    Registration registration(Plain());
    registration.Start(Start);
    // The limit is inclusive: at 59 seconds the bot still waits, at exactly 60 it gives up.
    EXPECT_FALSE(registration.OnTick(Start + seconds(59)).failure.has_value());
    EXPECT_TRUE(registration.OnTick(Start + seconds(60)).failure.has_value());
}

TEST(Registration, AnEndlessCapabilityListEndsTheConnectionWithItsMemoryBounded)
{
    struct Row {
        const char* name;
        std::size_t caps_per_line;
        std::size_t value_bytes;  // after each capability's '='
        bool fails;
    };
    const Row rows[] = {
        {"a large list as real servers send it", 8, 40, false},
        {"more capabilities than kept", 10, 0, true},
        {"few capabilities with endless values", 1, 400, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Registration registration(Plain());
        registration.Start(Start);
        // Runs on across lines, so no capability name repeats: with 8 to a line, the second line
        // starts at cap8. Repeated names might not make the list grow.
        std::size_t cap = 0;
        bool failed = false;
        // A real list ends after some 60 capabilities; the others never end.
        const std::size_t lines = row.fails ? 100'000 : 8;
        for (std::size_t line = 0; line < lines && !failed; ++line) {
            std::string text;
            for (std::size_t k = 0; k < row.caps_per_line; ++k)
                text += "cap" + std::to_string(cap++) + "=" + std::string(row.value_bytes, 'v') + " ";
            // The last line goes without the "*", which ends the list; none of these names is one
            // the bot wants, so it answers with CAP END at once.
            const bool last = line + 1 == lines;
            const auto outcome = registration.OnMessage(
                Message(":irc.test CAP * LS " + std::string(last ? "" : "* ") + ":" + text), Start);
            failed = outcome.failure.has_value();
            if (failed) {
                EXPECT_NE(outcome.failure->find("dropping the connection"), std::string::npos)
                    << *outcome.failure;
            }
            if (last && !row.fails) {
                EXPECT_EQ(outcome.send, std::vector<std::string>{"CAP END"});
            }
        }
        EXPECT_EQ(failed, row.fails);
        // The limit may be passed by one entry, but no more, however long the server goes on.
        EXPECT_LE(registration.offered_cap_count(), MaxOfferedCaps + 1);
    }
}

TEST(Registration, WrongCredentialsAreToldFromAnUnofferedMechanism)
{
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        bool refused;
    };
    // A 904 counts against the credentials only if the mechanism itself was acceptable. After a
    // 908 that lists just EXTERNAL, the refusal of PLAIN is explained by the mechanism, and a 906
    // says nothing about the password.
    const Row rows[] = {
        {"904 for a mechanism the server lists",
         {":s CAP * LS :sasl=PLAIN", ":s CAP * ACK :sasl", ":s 904 c :failed"},
         true},
        {"904 after a 908 without it",
         {":s CAP * LS :sasl", ":s CAP * ACK :sasl", ":s 908 c EXTERNAL :available", ":s 904 c :failed"},
         false},
        {"aborted (906)", {":s CAP * LS :sasl=PLAIN", ":s CAP * ACK :sasl", ":s 906 c :aborted"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Registration registration(WithSasl());
        registration.Start(Start);
        for (const std::string& line : row.lines) registration.OnMessage(Message(line), Start);
        EXPECT_EQ(registration.credentials_refused(), row.refused);
    }
}

TEST(Registration, StsOfferOverTlsAndWithout)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        RegistrationSettings settings = Plain();
        settings.tls = tls;
        Registration registration(settings);
        registration.Start(Start);
        const auto outcome =
            registration.OnMessage(Message(":s CAP * LS :sts=duration=300,port=6697"), Start);
        // The offer is kept in both cases; what differs is the upgrade port, which is set only
        // without TLS.
        ASSERT_TRUE(registration.sts().has_value());
        EXPECT_EQ(registration.sts()->duration, 300);
        EXPECT_EQ(registration.sts_upgrade_port(), tls ? std::nullopt : std::optional<std::uint16_t>(6697));
        EXPECT_EQ(outcome.failure.has_value(), !tls);
        // Without TLS nothing more is sent, not even QUIT, and the failure ends the attempt. Over
        // TLS the offer does not hold up registration.
        EXPECT_EQ(outcome.send, tls ? std::vector<std::string>{"CAP END"} : std::vector<std::string>{});
    }
}

TEST(Registration, StsValues)
{
    struct Row {
        const char* value;
        bool valid;
        std::optional<std::uint16_t> port;
        std::optional<long long> duration;
    };
    // A key that is absent stays nullopt, which differs from duration=0, a valid value. Keys the
    // parser does not use, such as preload, do no harm. A bad number rejects the whole offer:
    // 70000 is above the 65535 a port can hold, and 5x has a trailing letter.
    const Row rows[] = {
        {"port=6697", true, 6697, std::nullopt},
        {"duration=0", true, std::nullopt, 0},
        {"duration=31536000,port=6697,preload", true, 6697, 31536000},
        {"port=0", false, std::nullopt, std::nullopt},
        {"port=70000", false, std::nullopt, std::nullopt},
        {"duration=-1", false, std::nullopt, std::nullopt},
        {"duration=5x", false, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const auto offer = ParseStsOffer(row.value);
        ASSERT_EQ(offer.has_value(), row.valid);
        // A rejected value has no fields to compare.
        if (!offer) continue;
        EXPECT_EQ(offer->port, row.port);
        EXPECT_EQ(offer->duration, row.duration);
    }
}

}  // namespace
}  // namespace biocompat::bot
