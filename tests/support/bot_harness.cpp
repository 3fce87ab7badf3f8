/*
 * Surrounds a bot process with what a test needs: it starts the bot, makes certificates through
 * the openssl program, plays an IRC client or the server's side of registration, and picks
 * messages and delays out of lines and logs. Failed commands throw, while failed conversations
 * come back as values. Mind the opposite senses: an empty result from ConnectClient means failure,
 * but from WelcomeBot it means success. WelcomeBot needs a running bot whose connection is the
 * given socket, before anything else has been sent on it.
 */
#include "bot_harness.h"

#include <cstdio>
#include <stdexcept>

namespace biocompat::bot::testing {

using Clock = std::chrono::steady_clock;

namespace {

// The command goes to a shell unquoted, so paths in it must hold no spaces or shell characters.
// Standard error is merged into the output, which puts the program's own message in the exception.
std::string Run(const std::string& command)
{
    const std::string full = command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // The output is read to its end first, since closing the pipe early could cut the program off.
    // Any status but zero counts as failure, whether an exit code or a signal.
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + output);
    return output;
}

// Keeps what follows the equals sign, without the line end: "sha256 Fingerprint=AB:CD" gives
// "AB:CD".
std::string Fingerprint(const std::filesystem::path& cert)
{
    // "sha256 Fingerprint=AB:CD:..."
    const std::string output = Run("openssl x509 -noout -fingerprint -sha256 -in " + cert.string());
    const auto equals = output.find('=');
    if (equals == std::string::npos) throw std::runtime_error("no fingerprint: " + output);
    std::string value = output.substr(equals + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

}  // namespace

std::string BotProgram() { return BIOCOMPAT_BOT_PROGRAM; }
std::string PluginPath() { return BIOCOMPAT_PLUGIN; }

std::unique_ptr<Process> StartBot(const TempDir& dir, std::vector<std::string> options,
                                  std::vector<std::string> environment)
{
    std::vector<std::string> argv{BotProgram(), "--allow-root", "--plugin", PluginPath()};
    argv.insert(argv.end(), options.begin(), options.end());
    environment.insert(environment.begin(), "LC_ALL=C");  // the caller's settings come later and win
    // Counts over the whole test program, not per directory, so two bots in one directory never
    // share a log, and the first bot in a later directory may well write bot3.log.
    static int count = 0;
    return std::make_unique<Process>(argv, dir.path() / ("bot" + std::to_string(++count) + ".log"),
                                     environment);
}

// Order matters: the CA must exist before the two certificates it signs. Everything lands in dir,
// and a failing openssl step throws out of here.
Certificates MakeCertificates(const std::filesystem::path& dir)
{
    const std::string d = dir.string();
    // With -nodes the keys are written unencrypted, so nothing stops to ask for a passphrase.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The request made below carries only a common name; the alternative names are added at
    // signing, from this file.
    WriteFile(dir / "san.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    Run("openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d +
        "/ca.pem -days 2 -subj /CN=test-ca");
    Run("openssl req" + key + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=localhost");
    Run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d + "/san.cnf");
    // Signed by the same CA, so the chain verifies and only the host name is wrong for localhost.
    WriteFile(dir / "other.cnf", "subjectAltName=DNS:irc.example\n");
    Run("openssl req" + key + " -keyout " + d + "/other.key -out " + d + "/other.csr -subj /CN=irc.example");
    Run("openssl x509 -req -in " + d + "/other.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -out " + d + "/other.pem -days 2 -extfile " + d + "/other.cnf");
    // The reverse case: the names are right, but no CA vouches for the certificate.
    Run("openssl req -x509" + key + " -keyout " + d + "/self.key -out " + d +
        "/self.pem -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
    // Without these ngIRCd makes its own at every start, which takes seconds.
    Run("openssl dhparam -dsaparam -out " + d + "/dh.pem 2048");
    // openssl keeps private keys readable by their owner alone; mode 0644 lets a server running as
    // another user load them.
    for (const char* file : {"dh.pem", "ca.key", "server.key", "self.key", "other.key", "server.pem",
                             "self.pem", "other.pem", "ca.pem"})
        std::filesystem::permissions(
            dir / file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                            std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    Certificates certificates;
    certificates.ca = dir / "ca.pem";
    certificates.server_cert = dir / "server.pem";
    certificates.server_key = dir / "server.key";
    certificates.self_signed_cert = dir / "self.pem";
    certificates.self_signed_key = dir / "self.key";
    certificates.other_name_cert = dir / "other.pem";
    certificates.other_name_key = dir / "other.key";
    certificates.dh_params = dir / "dh.pem";
    certificates.server_fingerprint = Fingerprint(certificates.server_cert);
    certificates.self_signed_fingerprint = Fingerprint(certificates.self_signed_cert);
    return certificates;
}

std::optional<LineSocket> ConnectClient(std::uint16_t port, std::string_view nick, const std::string& source)
{
    auto client = LineSocket::Connect(port, 5s, source);
    if (!client) return std::nullopt;
    // Turned on before registration, because a server may send a PING and hold back its welcome
    // until it is answered.
    client->set_answer_pings(true);
    client->Send("NICK " + std::string(nick));
    client->Send("USER " + std::string(nick) + " 0 * :test client");
    // 001 is the numeric that completes registration, so the client returned can join and speak at
    // once.
    if (!client->WaitFor(" 001 ", 10s)) return std::nullopt;
    return client;
}

std::optional<std::string> WelcomeBot(LineSocket& server, const Process& bot, const std::string& offered,
                                      const std::string& acked, const std::string& channel)
{
    // Reads the log at the moment of failure, so the message shows how far the bot got.
    const auto failed = [&](const std::string& what) { return what + "; the bot's log:\n" + bot.Log(); };
    if (!server.WaitFor("USER ", 5s)) return failed("no USER from the bot");
    server.Send(":fake.test CAP * LS :" + offered);
    if (!acked.empty()) {
        // Compares the very next line, so anything the bot sends between USER and its request
        // fails the handshake.
        if (server.ReadLine(5s) != "CAP REQ :" + acked) return failed("the bot did not request " + acked);
        server.Send(":fake.test CAP cpbot ACK :" + acked);
    }
    // With acked empty this is the first line checked, so a bot that requests a capability anyway
    // fails here.
    if (server.ReadLine(5s) != "CAP END") return failed("the bot did not end the capability negotiation");
    server.Send(":fake.test 001 cpbot :Welcome");
    if (!server.WaitFor("JOIN " + channel, 5s)) return failed("the bot did not join " + channel);
    server.Send(":cpbot!~cp@bot.host JOIN :" + channel);
    // Waits for the log and not just the JOIN command, so that the bot has handled the echo before
    // the test goes on.
    if (!bot.WaitForLog("joined " + channel, 5s)) return failed("the bot did not see its JOIN of " + channel);
    return std::nullopt;
}

bool IsBusyText(const std::optional<std::string>& text)
{
    const std::string busy = "Подождите, выполняется предыдущий запрос!";
    // Extra words count only after a space. Missing text is simply not busy, so the result of
    // TextTo can be passed straight in.
    return text && (*text == busy || text->starts_with(busy + " "));
}

std::optional<std::string> TextTo(const std::string& line, const std::string& nick,
                                  const std::string& command, const std::string& target)
{
    // For cpbot, NOTICE and bob, the line ":cpbot!~cp@host NOTICE bob :hi" gives "hi".
    const std::string marker = " " + command + " " + target + " :";
    // The exclamation mark ends the nick, so cpbot does not match a line from cpbot2.
    if (!line.starts_with(":" + nick + "!")) return std::nullopt;
    const auto at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at + marker.size());
}

// May return fewer than count lines: one deadline covers the whole collection, and each read gets
// only the time that is left. Lines from others are dropped uncounted.
std::vector<Received> Collect(LineSocket& client, const std::string& nick, std::size_t count, Seconds timeout,
                              const std::function<void(const std::string&)>& on_line)
{
    std::vector<Received> lines;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (lines.size() < count && Clock::now() < deadline) {
        auto line = client.ReadLine(std::chrono::duration_cast<Seconds>(deadline - Clock::now()));
        if (!line) break;
        if (!line->starts_with(":" + nick + "!")) continue;
        lines.push_back({*line, Clock::now()});
        if (on_line) on_line(*line);
    }
    return lines;
}

std::vector<double> ReconnectDelays(const std::string& log)
{
    const std::string marker = "reconnecting in ";
    std::vector<double> delays;
    // strtod stops at the first character that is not part of a number, so "reconnecting in 2.5 s"
    // yields 2.5. The search then resumes just past the marker.
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + marker.size()))
        delays.push_back(std::strtod(log.c_str() + at + marker.size(), nullptr));
    return delays;
}

}  // namespace biocompat::bot::testing
