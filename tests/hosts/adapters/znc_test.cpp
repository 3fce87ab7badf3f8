// The ZNC module inside znc, installed into a prefix of the test's own and
// linked into ZNC's module folder as docs/adapters.md says, its network on a
// local ngIRCd, enabled for #test by its owner through *biocompat.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <memory>

#include "adapter_scenario.h"
#include "services_stack.h"
#include "support/example_reading.h"
#include "support/skip_policy.h"

namespace biocompat::adapters::testing {
namespace {

// The test user's password, "secret", salted with "salt" as ZNC stores it.
constexpr const char* PasswordHash =
    "sha256#f84fa2149dbb62ed4e0cf1f550d2949b33a6513d3a7707e08502511c79ccb0ee#salt#";

// Whether an interface that is up has an IPv4 address outside 127.0.0.0/8.
// ZNC resolves even 127.0.0.1 with AI_ADDRCONFIG, which counts no loopback
// address: without another one, it binds nothing and connects nowhere.
bool HasIpv4BeyondLoopback()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return true;  // cannot tell: let ZNC try
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        found = (ntohl(address->sin_addr.s_addr) >> 24) != 127;
    }
    ::freeifaddrs(list);
    return found;
}

class Znc : public ::testing::Test {
protected:
    void SetUp() override { Start(server_.port()); }

    // ZNC with its network on the server at port, alice there too.
    void Start(std::uint16_t port)
    {
        if (!HasIpv4BeyondLoopback()) BIOCOMPAT_SKIP(biocompat::testing::LoopbackOnly);
        const auto prefix = InstalledPrefix(dir_);
        const auto data = dir_.path() / "znc";
        std::filesystem::create_directories(data / "configs");
        std::filesystem::create_directories(data / "modules");
        // Where ZNC looks first for a module its user loads; through the
        // link, the module finds the plug-in of its own prefix.
        std::filesystem::create_symlink(prefix / "lib" / "znc" / "biocompat.so",
                                        data / "modules" / "biocompat.so");
        listener_ = FreePort();
        WriteFile(
            data / "configs" / "znc.conf",
            "Version = 1.8.2\n"
            "<Listener local>\n"
            "  Host = 127.0.0.1\n  Port = " +
                std::to_string(listener_) +
                "\n"
                "  IPv4 = true\n  IPv6 = false\n  SSL = false\n"
                "</Listener>\n"
                "<User tester>\n"
                "  Pass = " +
                PasswordHash +
                "\n"
                "  Admin = true\n  Nick = cpznc\n  AltNick = cpznc_\n  Ident = cpznc\n  RealName = test\n"
                "  <Network local>\n"
                "    LoadModule = biocompat\n"
                "    Server = 127.0.0.1 " +
                std::to_string(port) +
                "\n"
                "    <Chan #test>\n    </Chan>\n"
                "    <Chan #off>\n    </Chan>\n"
                "  </Network>\n"
                "</User>\n");
        // Started by root, ZNC waits 30 s before it starts, even when allowed to.
        znc_ = std::make_unique<Process>(
            AsNobodyWhenRoot({"znc", "--foreground", "--no-color", "--datadir", data.string()}, data),
            dir_.path() / "znc.log", WithReleaseProbe(prefix, data / "releases.log"));

        // The owner enables #test, as a ZNC user does.
        ASSERT_NO_FATAL_FAILURE(Attach());
        ToModule("*biocompat", "enable #test", "!cp is answered in #test");
        alice_ = std::make_unique<LineSocket>(AliceWithBotIn(port, "cpznc", 30s, log_));
    }

    // The owner's client connects to ZNC.
    void Attach()
    {
        auto owner = LineSocket::Connect(listener_, 20s);
        ASSERT_TRUE(owner.has_value()) << log_();
        owner_ = std::make_unique<LineSocket>(std::move(*owner));
        owner_->set_answer_pings(true);
        owner_->Send("PASS tester/local:secret");
        owner_->Send("NICK cpznc");
        owner_->Send("USER tester 0 * :owner");
        ASSERT_TRUE(owner_->WaitFor(" 001 ", 20s)) << log_();
    }

    // Every line the owner's client has been sent, until none comes for a while.
    std::vector<std::string> OwnerLines(Seconds quiet)
    {
        std::vector<std::string> lines;
        while (auto line = owner_->ReadLine(quiet)) lines.push_back(*line);
        return lines;
    }

    void ToModule(const std::string& module, const std::string& command, const std::string& answer)
    {
        owner_->Send("PRIVMSG " + module + " :" + command);
        EXPECT_TRUE(owner_->WaitFor(answer, 10s)) << log_();
    }

    std::uint16_t listener_ = 0;
    TempDir dir_;
    Ngircd server_{dir_};
    std::unique_ptr<Process> znc_;
    std::unique_ptr<LineSocket> owner_;
    std::unique_ptr<LineSocket> alice_;
    ProgramLog log_ = [this] { return znc_ ? znc_->Log() : std::string(); };
};

TEST_F(Znc, AnswersAsTheBotInEnabledChannels)
{
    // The plug-in file is cut short once it is loaded: the adapter runs its own copy.
    CutShort(dir_.path() / "prefix" / "lib" / "libbiocompat.so");
    ExpectAnswersAsTheBot(*alice_, "cpznc", log_);
}

TEST_F(Znc, ShowsTheLinesToTheUsersClientsAndAnswersTheirOwnRequest)
{
    // The owner's own request, sent from their client.
    owner_->Send("PRIVMSG #test :" + biocompat::testing::ExampleRequest);
    const auto seen = Collect(*alice_, "cpznc", 4, 20s);
    ASSERT_GE(seen.size(), 4u) << log_();
    EXPECT_EQ(TextTo(seen[0].line, "cpznc", "PRIVMSG", "#test"), biocompat::testing::ExampleRequest);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(TextTo(seen[i + 1].line, "cpznc", "PRIVMSG", "#test"),
                  biocompat::testing::ExampleReading[i]);
    // The client sees each line as its own (after what it was sent on attaching).
    std::vector<std::string> echoed;
    for (const Received& received : Collect(*owner_, "cpznc", 20, 3s))
        if (auto text = TextTo(received.line, "cpznc", "PRIVMSG", "#test")) echoed.push_back(*text);
    ASSERT_EQ(echoed.size(), 3u) << log_();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(echoed[i], biocompat::testing::ExampleReading[i]);
}

TEST_F(Znc, AnswersRequestsThatBeginWithFormatting)
{
    ExpectFormattedRequestsAnswered(*alice_, "cpznc", log_);
}

TEST_F(Znc, AnswersTheUsersOwnRequestFromAQuietChannel)
{
    WaitUntilQuiet(*alice_, "cpznc", log_);
    ExpectOwnRequestAnswered(*alice_, "cpznc", log_,
                             [&] { owner_->Send("PRIVMSG #test :" + biocompat::testing::ExampleRequest); });
}

// The busy notice to the user's own request reaches their client once, in
// the channel they asked in, and takes no turn of ZNC's flood queue.
TEST_F(Znc, TellsTheUserToWaitOnceInTheChannelWithoutHoldingTheReading)
{
    WaitUntilQuiet(*alice_, "cpznc", log_);
    OwnerLines(0.5s);
    ExpectOwnRequestWhileBusy(*alice_, "cpznc", log_,
                              [&] { owner_->Send("PRIVMSG #test :" + biocompat::testing::ExampleRequest); });
    std::vector<std::string> notices;
    for (const std::string& line : OwnerLines(1s))
        if (line.find(biocompat::testing::BusyNotice) != std::string::npos) notices.push_back(line);
    ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(notices);
    EXPECT_NE(notices[0].find(" NOTICE #test :"), std::string::npos) << notices[0];
}

// Detached, the owner's playback holds the request and then its answer.
TEST_F(Znc, PlaysTheAnswerBackAfterTheRequest)
{
    WaitUntilQuiet(*alice_, "cpznc", log_);
    owner_->Send("QUIT :away");
    ASSERT_TRUE(owner_->WaitForClose(10s)) << log_();
    alice_->Send("PRIVMSG #test :" + biocompat::testing::ExampleRequest);
    ASSERT_EQ(Collect(*alice_, "cpznc", 3, 30s).size(), 3u) << log_();
    ASSERT_NO_FATAL_FAILURE(Attach());
    ASSERT_TRUE(owner_->WaitFor("Buffer Playback", 10s)) << log_();
    std::vector<std::string> played;
    while (auto line = owner_->ReadLine(10s)) {
        if (line->find("Playback Complete") != std::string::npos) break;
        played.push_back(*line);
    }
    std::string all;
    for (const std::string& line : played) all += line + "\n";
    ASSERT_EQ(played.size(), 4u) << all;
    EXPECT_EQ(played[0].rfind(":alice!", 0), 0u) << all;
    EXPECT_NE(played[0].find(biocompat::testing::ExampleRequest), std::string::npos) << all;
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(played[i].rfind(":cpznc!", 0), 0u) << all;
}

// Voice, as ZNC's channel keeps it, goes before who asked first.
TEST_F(Znc, ServesAVoicedUserBeforeOneWhoAskedFirst)
{
    ExpectPreferredServedFirst(*alice_, "cpznc", log_, server_.port(), [&](LineSocket&) {
        // Whoever of alice and the user holds the channel's operator status.
        alice_->Send("MODE #test +v carl");
        owner_->Send("MODE #test +v carl");
        ASSERT_TRUE(alice_->WaitFor("MODE #test +v carl", 10s)) << log_();
    });
}

// On a network with accounts (InspIRCd with Atheme's services, which
// announce them with account-notify, extended-join and account-tag).
class ZncWithAccounts : public Znc {
protected:
    void SetUp() override
    {
        if (!HasIpv4BeyondLoopback()) BIOCOMPAT_SKIP(biocompat::testing::LoopbackOnly);
        stack_ = NetworkWithCarlsAccount(dir_, certificates_);
        Start(stack_->port());
    }

    Certificates certificates_ = MakeCertificates(dir_.path());
    std::unique_ptr<ServicesStack> stack_;
};

// One logged in to an account goes before one who is not and asked first.
TEST_F(ZncWithAccounts, ServesALoggedInUserBeforeOneWhoAskedFirst)
{
    ExpectPreferredServedFirst(*alice_, "cpznc", log_, stack_->port(), IdentifyAsCarl);
}

TEST_F(Znc, UnloadDuringAReadingEndsIt)
{
    ExpectNothingAfterStop(
        *alice_, "cpznc", log_,
        [&] { ToModule("*status", "unloadmod biocompat", "Module biocompat unloaded"); },
        [&] { ToModule("*status", "loadmod biocompat", "Loaded module biocompat"); });
}

}  // namespace
}  // namespace biocompat::adapters::testing
