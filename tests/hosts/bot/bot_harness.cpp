/*
 * Runs the bot and an ngIRCd server as child processes and gives tests line-based loopback sockets
 * for playing either side of an IRC connection. Process sends a child's output to a log file, and
 * that log is how the code learns that a child has reached a given state. Ngircd builds on it by
 * writing a config on freshly picked ports, then starting the server and waiting for its log to
 * say it is ready. LineSocket buffers what it receives and hands it out line by line, and the
 * helpers at the end use it to register a client, play the server to the bot or gather replies.
 * Waits take a timeout, turned into a steady-clock deadline so that repeated polls share one time
 * budget.
 */
#include "bot_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace biocompat::bot::testing {

using Clock = std::chrono::steady_clock;

// Waits for events on fd until deadline and returns what poll returns: positive when ready, 0 when
// time is up, negative on error. Callers treat 0 and below alike.
int PollFor(int fd, short events, Clock::time_point deadline)
{
    // The cast truncates, so less than a whole millisecond left counts as expired. Without the
    // check below, a deadline already past would give poll a negative timeout, which means wait
    // forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, static_cast<int>(left));
}

// Port 0 is allowed and leaves the choice to the kernel when the address is bound.
sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

namespace {

// Runs command through the shell and returns its output. Standard error is merged in, so the
// exception for a non-zero exit carries the tool's own message.
std::string Run(const std::string& command)
{
    const std::string full = command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + output);
    return output;
}

// Takes the text after the first '=' and drops the line end, so "sha256 Fingerprint=AB:CD" plus a
// newline gives "AB:CD". The colons stay.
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

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so pattern must be a writable string and
    // holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "biocompat-bot-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // ngIRCd started as root runs as nobody, and must read its files here.
    std::filesystem::permissions(
        path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                   std::filesystem::perms::others_exec);
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Binds to port 0, reads back the port the kernel chose and releases it again. Nothing reserves
// the port after the return, so the caller has to cope with somebody else taking it first.
std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Gives an empty string when the file cannot be opened, so a log that does not exist yet reads as
// one with no text.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    // Closed before the permissions change, so the whole text is on its way to the file by the
    // time another process is started to read it.
    file.close();
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

LineSocket::~LineSocket()
{
    if (fd_ >= 0) ::close(fd_);
}

// Tries to connect every 2 ms and returns the time of the first success, or nullopt when patience
// runs out or the process exits. The probing connection is closed at once, so the server sees a
// client that comes and goes without sending anything.
std::optional<Clock::time_point> FirstAccepted(std::uint16_t port, Process& process, Seconds patience)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(patience);
    const sockaddr_in address = Loopback(port);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // Taken before close so that the reported time does not include closing the socket.
        const auto now = Clock::now();
        ::close(fd);
        if (connected) return now;
        // A process that has ended will not open the port any more, so there is no point in using
        // up the rest of the patience.
        if (!process.running()) break;
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// Retries every 50 ms until the port accepts, so it may be called while the server is still
// starting. A non-empty source picks the local address, which lets one test appear to the server
// as clients from different hosts.
std::optional<LineSocket> LineSocket::Connect(std::uint16_t port, Seconds timeout, const std::string& source)
{
    sockaddr_in from = Loopback(0);
    if (!source.empty() && (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                            (ntohl(from.sin_addr.s_addr) >> 24) != 127))
        throw std::invalid_argument("not a loopback address: " + source);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port in from is 0, so only the address is fixed. A failed bind ends the attempt at
        // once, unlike a refused connect, which is tried again.
        if (!source.empty() && ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        const sockaddr_in address = Loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return LineSocket(fd);
        ::close(fd);
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

void LineSocket::Send(std::string_view line) { SendRaw(std::string(line) + "\r\n"); }

// send may take only part of the data, so the loop drops what went out and continues with the
// rest. MSG_NOSIGNAL makes a closed peer an error return, where SIGPIPE would end the test
// program. On an error the remaining bytes are dropped and the caller is not told.
void LineSocket::SendRaw(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Removes the first complete line from buffer and returns it without its LF or CRLF. "A\r\nB"
// gives "A" and leaves "B", which waits there until its own line end arrives.
std::optional<std::string> TakeLine(std::string& buffer)
{
    const auto end = buffer.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Returns the next line, or nullopt on timeout, error or a closed connection. Lines already
// buffered come first, so they are still delivered after the peer has closed or the time is up.
std::optional<std::string> LineSocket::ReadLine(Seconds timeout)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    for (;;) {
        if (auto line = TakeLine(buffer_)) {
            // With answer_pings_ set, pings are answered here and never reach the caller: "PING
            // :abc" sends "PONG :abc". The deadline stays the same, so a stream of pings cannot
            // prolong the wait.
            if (answer_pings_ && line->starts_with("PING")) {
                Send("PONG" + line->substr(4));
                continue;
            }
            return line;
        }
        if (closed_ || PollFor(fd_, POLLIN, deadline) <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            closed_ = true;
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

// Returns raw bytes without splitting lines, beginning with whatever ReadLine left in the buffer.
// After the first chunk it goes on until the peer is silent for 100 ms, closes, or the deadline
// passes. An empty result means that nothing came.
std::string LineSocket::ReadBytes(Seconds timeout)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    std::string bytes = std::exchange(buffer_, std::string());
    while (!closed_ && PollFor(fd_, POLLIN, deadline) > 0) {
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            closed_ = true;
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (PollFor(fd_, POLLIN, Clock::now() + 100ms) <= 0) break;  // nothing more for now
    }
    return bytes;
}

// Listens on a loopback port chosen by the kernel. The port is held from here on, so unlike one
// from FreePort it cannot be lost to another process.
Listener::Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0))
{
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
}

Listener::~Listener() { ::close(fd_); }

std::optional<LineSocket> Listener::Accept(Seconds timeout)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    // Polling first puts a limit on the wait, since accept on this blocking socket has none.
    if (PollFor(fd_, POLLIN, deadline) <= 0) return std::nullopt;
    const int fd = ::accept(fd_, nullptr, nullptr);
    if (fd < 0) return std::nullopt;
    return LineSocket(fd);
}

// Forks and runs argv with its input from /dev/null and both output streams in log. The program is
// looked up on PATH, so a bare name will do. A failed exec does not throw here: it shows up as
// exit status 127.
Process::Process(std::vector<std::string> argv, const std::filesystem::path& log,
                 std::vector<std::string> environment)
    : log_(log)
{
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // O_APPEND keeps the text of earlier runs when several processes use one log in turn, as
        // Ngircd does across restarts.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // putenv keeps the pointer instead of copying, so the strings must live until exec. They
        // do, as they belong to the child's own copy of environment. For a name given twice, the
        // later setting wins.
        for (std::string& setting : environment) ::putenv(setting.data());
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(arg.data());
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

// Kills a child that is still alive, then waits so that it is reaped and does not stay behind as a
// zombie.
Process::~Process()
{
    if (running()) {
        ::kill(pid_, SIGKILL);
        Wait(5s);
    }
}

// Asks without blocking whether the child is alive, and reaps it if it has ended. The kernel
// reports an exit only once, so the result is kept in status_ and later calls answer from there.
bool Process::running()
{
    if (status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A death by signal is reported the way a shell does it: SIGKILL, number 9, becomes 137. A
        // normal exit keeps its own code.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

// Waits until needle occurs at least count times in the whole log, counted from its beginning and
// without overlaps. The log is read at least once, even with a zero timeout.
bool Process::WaitForLog(std::string_view needle, Seconds timeout, int count) const
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    do {
        const std::string log = Log();
        int found = 0;
        for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + needle.size()))
            ++found;
        if (found >= count) return true;
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return false;
}

void Process::Signal(int signal) const { ::kill(pid_, signal); }

// Returns the exit status, or -1 if the child is still running at the deadline. The two cannot be
// confused, because a status in status_ is never negative.
int Process::Wait(Seconds timeout)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (running()) {
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(10ms);
    }
    return *status_;
}

std::string BotProgram() { return BIOCOMPAT_BOT_PROGRAM; }
std::string PluginPath() { return BIOCOMPAT_PLUGIN; }

std::unique_ptr<Process> StartBot(const TempDir& dir, std::vector<std::string> options,
                                  std::vector<std::string> environment)
{
    std::vector<std::string> argv{BotProgram(), "--allow-root", "--plugin", PluginPath()};
    // The caller's options follow the fixed ones on the command line.
    argv.insert(argv.end(), options.begin(), options.end());
    environment.insert(environment.begin(), "LC_ALL=C");  // the caller's settings come later and win
    // Counts across the whole test program, so two bots started in one directory write to separate
    // logs.
    static int count = 0;
    return std::make_unique<Process>(argv, dir.path() / ("bot" + std::to_string(++count) + ".log"),
                                     environment);
}

Certificates MakeCertificates(const std::filesystem::path& dir)
{
    const std::string d = dir.string();
    // With -nodes the keys are written unencrypted, so neither openssl nor the server asks for a
    // passphrase.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    WriteFile(dir / "san.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    Run("openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d +
        "/ca.pem -days 2 -subj /CN=test-ca");
    Run("openssl req" + key + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=localhost");
    // The alternative names have to come from -extfile, because the request carries only the
    // subject.
    Run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d + "/san.cnf");
    WriteFile(dir / "other.cnf", "subjectAltName=DNS:irc.example\n");
    Run("openssl req" + key + " -keyout " + d + "/other.key -out " + d + "/other.csr -subj /CN=irc.example");
    Run("openssl x509 -req -in " + d + "/other.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -out " + d + "/other.pem -days 2 -extfile " + d + "/other.cnf");
    Run("openssl req -x509" + key + " -keyout " + d + "/self.key -out " + d +
        "/self.pem -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
    // Without these ngIRCd makes its own at every start, which takes seconds.
    Run("openssl dhparam -dsaparam -out " + d + "/dh.pem 2048");
    // openssl writes private keys readable by their owner alone, which would shut out a server
    // running as another user.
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

// Writes a config and starts the server, with TLS only if cert is given. An attempt counts as good
// once the log confirms each configured port. Up to three attempts are made, and the failure of
// the third is passed on to the caller.
Ngircd::Ngircd(const TempDir& dir, std::filesystem::path cert, std::filesystem::path key,
               std::filesystem::path dh)
{
    static int count = 0;
    ++count;
    config_ = dir.path() / ("ngircd" + std::to_string(count) + ".conf");
    // Another test may take a free port before ngIRCd binds it: then again, on others.
    for (int attempt = 1;; ++attempt) {
        // A new log for each attempt, with starts_ back at 0, keeps lines from a failed attempt
        // from being taken for this one's.
        log_ = dir.path() / ("ngircd" + std::to_string(count) + "-" + std::to_string(attempt) + ".log");
        starts_ = 0;
        port_ = FreePort();
        std::string config =
            "[Global]\n"
            "\tName = irc.test\n"
            "\tInfo = biocompat test server\n"
            "\tListen = 127.0.0.1\n"
            "\tPorts = " +
            std::to_string(port_) +
            "\n"
            "\tMotdPhrase = \"test\"\n"
            "[Limits]\n"
            "\tMaxConnectionsIP = 0\n"
            "\tMaxNickLength = 30\n"
            "[Options]\n"
            "\tDNS = no\n"
            "\tIdent = no\n"
            "\tPAM = no\n";
        if (!cert.empty()) {
            tls_port_ = FreePort();
            config += "[SSL]\n\tCertFile = " + cert.string() + "\n\tKeyFile = " + key.string() +
                      "\n\tPorts = " + std::to_string(tls_port_) + "\n";
            if (!dh.empty()) config += "\tDHFile = " + dh.string() + "\n";
        }
        WriteFile(config_, config);
        try {
            Start();
            const std::string log = ReadFile(log_);
            const auto listening = [&](std::uint16_t port) {
                // The space after the port keeps a shorter number from matching the start of a
                // longer one, such as 6667 in 66671.
                return log.find("Now listening on [127.0.0.1]:" + std::to_string(port) + " ") !=
                       std::string::npos;
            };
            // Reaching the ready message is not enough, as each port is looked up in the log
            // separately. A zero tls_port_ stands for no TLS.
            if (listening(port_) && (tls_port_ == 0 || listening(tls_port_))) return;
            // Thrown inside the try, so the handler below catches it and passes it on, since this
            // is the last attempt.
            if (attempt == 3) throw std::runtime_error("ngircd could not listen: " + log);
        } catch (const std::runtime_error&) {
            if (attempt == 3) throw;
        }
        Stop();
    }
}

Ngircd::~Ngircd() { Stop(); }

// Starts the server with the config and log already chosen, so a start after Stop comes back on
// the same ports. As the log is appended to, the second start has to wait for the second ready
// message; counting from one would match the old line.
void Ngircd::Start()
{
    ++starts_;
    process_ =
        std::make_unique<Process>(std::vector<std::string>{"ngircd", "-n", "-f", config_.string()}, log_);
    // Ready once it says so, after it has opened its ports; the log grows with every start.
    if (!process_->WaitForLog(" ready.", 20s, starts_))
        throw std::runtime_error("ngircd did not start: " + ReadFile(log_));
}

// Asks the server to end with SIGTERM and allows it 5 seconds. Resetting process_ makes a second
// call do nothing, so a test may stop the server before the destructor does.
void Ngircd::Stop()
{
    if (!process_) return;
    process_->Signal(SIGTERM);
    if (process_->Wait(5s) < 0) process_.reset();  // the destructor kills it
    process_.reset();
}

// Connects and registers, and returns the client only after numeric 001, the server's welcome.
// Lines before the welcome are consumed.
std::optional<LineSocket> ConnectClient(std::uint16_t port, std::string_view nick, const std::string& source)
{
    auto client = LineSocket::Connect(port, 5s, source);
    if (!client) return std::nullopt;
    // Set before registration, because a ping may arrive while waiting for the welcome and would
    // otherwise go unanswered.
    client->set_answer_pings(true);
    client->Send("NICK " + std::string(nick));
    client->Send("USER " + std::string(nick) + " 0 * :test client");
    if (!client->WaitFor(" 001 ", 10s)) return std::nullopt;
    return client;
}

// Plays the server through the bot's registration and its join of channel. Returns nullopt on
// success and otherwise a description of the failed step with the bot's log. An empty acked means
// that the bot is expected to request no capability.
std::optional<std::string> WelcomeBot(LineSocket& server, const Process& bot, const std::string& offered,
                                      const std::string& acked, const std::string& channel)
{
    const auto failed = [&](const std::string& what) { return what + "; the bot's log:\n" + bot.Log(); };
    if (!server.WaitFor("USER ", 5s)) return failed("no USER from the bot");
    server.Send(":fake.test CAP * LS :" + offered);
    if (!acked.empty()) {
        // ReadLine gives the very next line, so anything sent in between fails the step. A timeout
        // gives nullopt, which differs from the text and fails it too.
        if (server.ReadLine(5s) != "CAP REQ :" + acked) return failed("the bot did not request " + acked);
        server.Send(":fake.test CAP cpbot ACK :" + acked);
    }
    if (server.ReadLine(5s) != "CAP END") return failed("the bot did not end the capability negotiation");
    server.Send(":fake.test 001 cpbot :Welcome");
    if (!server.WaitFor("JOIN " + channel, 5s)) return failed("the bot did not join " + channel);
    // The bot's own JOIN is echoed back as a real server would do, and the log line awaited next
    // shows that the bot has handled it.
    server.Send(":cpbot!~cp@bot.host JOIN :" + channel);
    if (!bot.WaitForLog("joined " + channel, 5s)) return failed("the bot did not see its JOIN of " + channel);
    return std::nullopt;
}

// True for the exact busy text or for that text followed by a space and more. A missing text is
// not busy.
bool IsBusyText(const std::optional<std::string>& text)
{
    const std::string busy = "Подождите, выполняется предыдущий запрос!";
    return text && (*text == busy || text->starts_with(busy + " "));
}

// Returns the message text if line is command from nick to target. With bot, PRIVMSG and #c,
// ":bot!u@h PRIVMSG #c :hi" gives "hi". The '!' after the nick keeps bot from matching bot2.
std::optional<std::string> TextTo(const std::string& line, const std::string& nick,
                                  const std::string& command, const std::string& target)
{
    const std::string marker = " " + command + " " + target + " :";
    if (!line.starts_with(":" + nick + "!")) return std::nullopt;
    const auto at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at + marker.size());
}

// Gathers up to count lines sent by nick, each with the time it was read. Lines from others are
// skipped and do not count. It may return fewer on a timeout or a closed connection, so callers
// must check the size.
std::vector<Received> Collect(LineSocket& client, const std::string& nick, std::size_t count, Seconds timeout,
                              const std::function<void(const std::string&)>& on_line)
{
    std::vector<Received> lines;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (lines.size() < count && Clock::now() < deadline) {
        // Each read gets only the time still left, so skipped lines do not extend the total.
        auto line = client.ReadLine(std::chrono::duration_cast<Seconds>(deadline - Clock::now()));
        if (!line) break;
        if (!line->starts_with(":" + nick + "!")) continue;
        lines.push_back({*line, Clock::now()});
        if (on_line) on_line(*line);
    }
    return lines;
}

// Lists the delays in the order they were logged. strtod stops at the first character that is not
// part of a number, so "reconnecting in 2.5 s" gives 2.5.
std::vector<double> ReconnectDelays(const std::string& log)
{
    const std::string marker = "reconnecting in ";
    std::vector<double> delays;
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + marker.size()))
        delays.push_back(std::strtod(log.c_str() + at + marker.size(), nullptr));
    return delays;
}

}  // namespace biocompat::bot::testing
