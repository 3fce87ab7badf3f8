/*
 * Runs an IRC server and the services linked to it as two child processes, configured by files
 * generated into the test's directory. The constructor picks the ports, writes both
 * configurations, starts the server, and only once that is up starts the services, which connect
 * to it as their uplink. The services can then be stopped and started again on the same ports and
 * files. Mechanisms and RegisterAccount work from outside, each through a short-lived client on
 * the plain port, so they need the server running, and registering needs the services too.
 */
#include "services_stack.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace biocompat::bot::testing {
namespace {

// The link comes up only if both sides hold the same password, so both configurations take it from
// here.
constexpr const char* LinkPassword = "link-secret";

// The names in this text must agree with AthemeConfig: services.test in the sasl, link and uline
// tags is the name the services give themselves, and irc.test is the uplink they expect. With
// account_signals unset, the three ircv3 modules are left out and the rest stays the same. The pid
// and log files go into the test's directory, and the motd is the configuration file itself, which
// exists by the time the server starts.
std::string InspircdConfig(const TempDir& dir, const Certificates& certificates, std::uint16_t port,
                           std::uint16_t tls_port, std::uint16_t link_port, bool account_signals)
{
    const std::string d = dir.path().string();
    return "<server name=\"irc.test\" description=\"biocompat test server\" network=\"Test\" id=\"0AA\">\n"
           "<admin name=\"test\" nick=\"test\" email=\"test@irc.test\">\n"
           "<bind address=\"127.0.0.1\" port=\"" +
           std::to_string(port) +
           "\" type=\"clients\">\n"
           "<bind address=\"127.0.0.1\" port=\"" +
           std::to_string(tls_port) +
           "\" type=\"clients\" sslprofile=\"test\">\n"
           "<bind address=\"127.0.0.1\" port=\"" +
           std::to_string(link_port) +
           "\" type=\"servers\">\n"
           "<connect allow=\"*\" timeout=\"60\" pingfreq=\"120\" hardsendq=\"262144\" softsendq=\"8192\" "
           "recvq=\"8192\" localmax=\"100\" globalmax=\"100\" threshold=\"1000\" resolvehostnames=\"no\">\n"
           "<module name=\"ssl_gnutls\">\n"
           "<sslprofile name=\"test\" provider=\"gnutls\" certfile=\"" +
           certificates.server_cert.string() + "\" keyfile=\"" + certificates.server_key.string() +
           "\" hash=\"sha256\" requestclientcert=\"yes\">\n"
           "<module name=\"spanningtree\">\n<module name=\"services_account\">\n<module name=\"sasl\">\n"
           "<module name=\"cap\">\n<module name=\"sslinfo\">\n" +
           std::string(account_signals ? "<module name=\"ircv3\">\n<module name=\"ircv3_ctctags\">\n"
                                         "<module name=\"ircv3_accounttag\">\n"
                                       : "") +
           "<sasl target=\"services.test\" requiressl=\"no\">\n"
           "<link name=\"services.test\" ipaddr=\"127.0.0.1\" port=\"" +
           std::to_string(link_port) + "\" allowmask=\"127.0.0.0/8\" sendpass=\"" + LinkPassword +
           "\" recvpass=\"" + LinkPassword +
           "\">\n"
           "<uline server=\"services.test\" silent=\"yes\">\n"
           "<pid file=\"" +
           d +
           "/inspircd.pid\">\n"
           "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target=\"" +
           d +
           "/inspircd.log\">\n"
           "<files motd=\"" +
           d + "/inspircd.conf\">\n";
}

// link_port must be the port of the server's bind of type servers; the client ports do not accept
// a link. The numeric 00A has to differ from the server's own id, 0AA, since ids are unique within
// a network.
std::string AthemeConfig(std::uint16_t link_port)
{
    std::string config;
    for (const char* module :
         {"protocol/inspircd", "backend/opensex", "crypto/pbkdf2v2", "nickserv/main", "nickserv/register",
          "nickserv/identify", "nickserv/cert", "nickserv/set_core", "nickserv/set_pubkey", "saslserv/main",
          "saslserv/plain", "saslserv/external", "saslserv/ecdsa-nist256p-challenge"})
        config += "loadmodule \"modules/" + std::string(module) + "\";\n";
    config +=
        "serverinfo {\n name = \"services.test\"; desc = \"test services\"; numeric = \"00A\";\n"
        " recontime = 1; netname = \"Test\"; hidehostsuffix = \"users.test\"; adminname = \"test\";\n"
        " adminemail = \"test@irc.test\"; registeremail = \"noreply@irc.test\"; auth = none;\n"
        " casemapping = rfc1459; loglevel = { error; info; }; maxlogins = 5; maxusers = 5;\n"
        " mdlimit = 30; emaillimit = 10; emailtime = 300;\n};\n"
        "uplink \"irc.test\" {\n host = \"127.0.0.1\"; password = \"" +
        std::string(LinkPassword) + "\"; port = " + std::to_string(link_port) +
        ";\n};\n"
        "nickserv {\n nick = \"NickServ\"; user = \"NickServ\"; host = \"services.test\";\n"
        " real = \"Nickname Services\"; maxnicks = 5; expire = 30;\n};\n"
        "saslserv {\n nick = \"SaslServ\"; user = \"SaslServ\"; host = \"services.test\"; real = "
        "\"SASL\";\n};\n"
        "general {\n commit_interval = 5; ratelimit_uses = 100; ratelimit_period = 60; flood_msgs = 100;\n"
        " flood_time = 10; kline_time = 7; clone_time = 0; uplink_sendq_limit = 1048576;\n"
        " language = \"en\";\n};\n";
    return config;
}

}  // namespace

// Only the path is kept, not the TempDir, so the directory must outlive the stack: both processes
// write in it and StartServices reads its configuration again.
ServicesStack::ServicesStack(const TempDir& dir, const Certificates& certificates, bool account_signals)
    : port_(FreePort()), tls_port_(FreePort()), link_port_(FreePort()), dir_(dir.path())
{
    const auto& d = dir.path();
    WriteFile(d / "inspircd.conf",
              InspircdConfig(dir, certificates, port_, tls_port_, link_port_, account_signals));
    WriteFile(d / "atheme.conf", AthemeConfig(link_port_));
    std::filesystem::create_directories(d / "atheme");
    // With --nofork the server stays in the process started here, so signals and waits on
    // inspircd_ reach the server and not a parent that has already left.
    std::vector<std::string> inspircd{"inspircd", "--nofork", "--config=" + (d / "inspircd.conf").string()};
    if (::geteuid() == 0) inspircd.push_back("--runasroot");  // it refuses root otherwise
    inspircd_ = std::make_unique<Process>(inspircd, d / "inspircd.out");
    // If this or StartServices throws, ~ServicesStack does not run, but the unique_ptr members are
    // still destroyed and ~Process kills what was started.
    if (!inspircd_->WaitForLog("is now running", 20s))
        throw std::runtime_error("inspircd did not start: " + inspircd_->Log());
    StartServices();
}

// Call it with no services running: the new process is started before the assignment to atheme_
// destroys an old one, so two would briefly compete for the same link.
void ServicesStack::StartServices()
{
    // Each start logs to a file of its own, atheme1.out, then atheme2.out. Logs are appended to,
    // so with a shared file the wait below would find the line of the previous start and return
    // before the new link is up.
    const auto& d = dir_;
    // -n: in the foreground, logging to standard output.
    atheme_ = std::make_unique<Process>(
        std::vector<std::string>{"atheme-services", "-n", "-c", (d / "atheme.conf").string(), "-D",
                                 (d / "atheme").string(), "-l", (d / "atheme" / "atheme.log").string(), "-p",
                                 (d / "atheme" / "atheme.pid").string()},
        d / ("atheme" + std::to_string(++services_starts_) + ".out"));
    // Either side can refuse the link, so the error carries both logs.
    if (!atheme_->WaitForLog("finished synching with uplink", 30s))
        throw std::runtime_error("atheme did not link: " + atheme_->Log() + "\n" + inspircd_->Log());
}

void ServicesStack::StopServices()
{
    // A second call in a row does nothing. Otherwise the services get 10 s to end after SIGTERM,
    // and the reset kills them if they have not.
    if (!atheme_) return;
    atheme_->Signal(SIGTERM);
    atheme_->Wait(10s);
    atheme_.reset();
}

ServicesStack::~ServicesStack()
{
    // The services go first, while their uplink is still there. The loop holds pointers to the
    // members so that reset acts on them, and a member is null after StopServices.
    for (auto* process : {&atheme_, &inspircd_}) {
        if (!*process) continue;
        (*process)->Signal(SIGTERM);
        (*process)->Wait(5s);
        process->reset();  // kills what is left
    }
}

// Gives an empty string when no connection, no reply or no sasl value is found, so a caller cannot
// tell these apart.
std::string ServicesStack::Mechanisms() const
{
    auto client = LineSocket::Connect(port_);
    if (!client) return {};
    // Version 302 of the capability negotiation is what lets a server add values to the names; an
    // older request would get a bare sasl without its mechanisms.
    client->Send("CAP LS 302");
    const auto line = client->WaitFor("CAP * LS", 10s);
    if (!line) return {};
    const auto at = line->find("sasl=");
    if (at == std::string::npos) return {};
    // The 5 is the length of "sasl=". In "a sasl=PLAIN,EXTERNAL b", at is 2 and the next space is
    // at 21, so 14 characters from 7 on are taken: "PLAIN,EXTERNAL". With no space after it, npos
    // less the offset is still larger than the rest, and substr stops at the end of the line.
    return line->substr(at + 5, line->find(' ', at) - at - 5);
}

void ServicesStack::RegisterAccount(const std::string& account, const std::string& password,
                                    const std::string& fingerprint, const std::string& ecdsa_public_key)
{
    // The client takes the account's name as its nick because REGISTER registers the nick that
    // sends it.
    auto client = ConnectClient(port_, account);
    if (!client) throw std::runtime_error("no client connection to register " + account);
    client->Send("PRIVMSG NickServ :REGISTER " + password + " " + account + "@irc.test");
    if (!client->WaitFor("is now registered", 10s))
        throw std::runtime_error("NickServ did not register " + account);
    if (!fingerprint.empty()) {
        // NickServ is given the fingerprint without colons and in lower case: "AB:CD:01" becomes
        // "abcd01".
        std::string hex;
        for (const char c : fingerprint)
            if (c != ':') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        client->Send("PRIVMSG NickServ :CERT ADD " + hex);
        if (!client->WaitFor("Added fingerprint", 10s))
            throw std::runtime_error("NickServ did not add " + hex);
    }
    if (!ecdsa_public_key.empty()) {
        client->Send("PRIVMSG NickServ :SET PUBKEY " + ecdsa_public_key);
        if (!client->WaitFor("NickServ", 10s))
            throw std::runtime_error("NickServ did not take the public key");
    }
    // Waits up to 5 s for the server to drop this client, so that its nick is free for the test to
    // use.
    client->Send("QUIT :registered");
    client->WaitForClose(5s);
}

}  // namespace biocompat::bot::testing
