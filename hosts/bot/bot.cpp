/*
 * Turns the command-line options into settings and keeps the bot on one IRC connection at a time,
 * moving between servers until a signal, an error or refused credentials end it. Bot::Main plans
 * each connection and awaits Connect, which runs two coroutines on it: ReadLoop hands received
 * lines to the Session, and Connect's own loop ticks the session and writes what it wants sent.
 * They run on one io_context in the thread that calls Run, so they share the members without
 * locks, but anything may change across a co_await. What a connection taught about STS and
 * credentials is noted at its end, before Main plans the next.
 */
#include "hosts/bot/bot.h"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <utility>

#include "hosts/bot/backoff.h"
#include "hosts/bot/line_reader.h"
#include "hosts/bot/log.h"
#include "hosts/bot/sts_policy.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

// Makes a wait return its error code instead of throwing. Cancelling a timer is the ordinary way
// to wake a loop here, not a failure.
constexpr auto Tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr Duration WriteTimeout = seconds(30);
constexpr Duration QuitGrace = seconds(2);  // for the server to close after our QUIT

// Only the three signals that signals_ is made with get here, so what is neither of the first two
// is SIGTERM.
const char* SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
}

// A wrong password twice in a row is the configuration, not the network.
constexpr int RefusalsBeforeStopping = 2;
constexpr int ConfigurationError = 2;  // the exit status; the units do not restart on it

// Holds what must outlive a single connection: the back-off, the STS policies, the count of
// refusals. registered_ and connected_ describe the current attempt, and Main clears them before
// each one.
class Bot {
public:
    // The settings are kept by reference, so they must live as long as the Bot.
    Bot(const BotSettings& settings, AnswerCall answer)
        : settings_(settings),
          bridge_(std::move(answer), settings.session.encoding, Clock::now()),
          plain_context_(asio::ssl::context::tls_client),
          // A hang-up (the terminal closed, or kill -HUP) ends the bot as
          // SIGTERM does: QUIT, then exit 0. It reloads nothing.
          signals_(io_, SIGINT, SIGTERM, SIGHUP),
          wait_(io_),
          backoff_(SystemRandom()),
          sts_(settings.state_dir)
    {
    }

    int Run()
    {
        host::PrepareConversions();
        // Armed once: signals_ goes on catching later signals, but they change nothing, and a
        // second Ctrl-C does not cut the QUIT short.
        signals_.async_wait([this](asio::error_code error, int signal) {
            if (error) return;
            LogEvent(std::string("got ") + SignalName(signal) + ", quitting");
            // Set before the cancels below, so that a loop they wake finds it. They cover the
            // places where the bot may be waiting: the pause between connections, the connected
            // loop's sleep and the opening of a connection.
            stop_ = true;
            wait_.cancel();
            if (wake_ != nullptr) wake_->cancel();  // connected sessions say QUIT first
            if (opening_) opening_->Close();
        });
        int& status = status_;
        // The handler gets whatever exception escapes Main, a failed set-up of TLS among them if
        // it throws. It must cancel the signal wait itself, as Main did not reach its own cancel.
        asio::co_spawn(io_, Main(), [&](const std::exception_ptr& failure) {
            if (!failure) return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                LogEvent(std::string("stopped by an error: ") + error.what());
            }
            status = 1;
            signals_.cancel();
        });
        // Returns once no work is pending. The signal wait counts as work, so the bot lives until
        // that is cancelled.
        io_.run();
        return status;
    }

private:
    asio::awaitable<void> Main();
    // One connection, from connecting to its end; why it ended.
    asio::awaitable<std::string> Connect(const ConnectionPlan& plan);
    // What the connection's end says for the next: an STS upgrade or policy, refused credentials.
    void NoteSts(const Registration& registration, const ConnectionPlan& plan);
    void NoteEnd(const Registration& registration, const ConnectionPlan& plan);
    asio::awaitable<void> ReadLoop(std::shared_ptr<Connection> connection, Session& session, bool& done,
                                   std::string& error);

    const BotSettings& settings_;
    PluginBridge bridge_;
    // Declared before the signal set and the timers, which are built on it and so are destroyed
    // before it.
    asio::io_context io_;
    // The TLS context is made for the first connection that uses TLS (maybe
    // only after an STS upgrade): reading the system's authorities takes tens
    // of milliseconds that a plain connection need not wait for.
    asio::ssl::context& ContextFor(bool tls);
    std::unique_ptr<asio::ssl::context> tls_context_;
    asio::ssl::context plain_context_;  // never used for TLS
    asio::signal_set signals_;
    asio::steady_timer wait_;
    // Points at a timer inside Connect's frame and is null when no loop runs there, hence the test
    // before each use.
    asio::steady_timer* wake_ = nullptr;  // the connected loop's sleep, cut short by what it must handle
    Backoff backoff_;
    StsPolicyStore sts_;
    // Set by NoteEnd, read and cleared by Main.
    bool upgrade_now_ = false;  // reconnect with TLS at once
    int sasl_refusals_ = 0;     // connections in a row whose credentials were refused
    int status_ = 0;
    std::shared_ptr<Connection> opening_;  // while connecting
    bool stop_ = false;
    bool connected_ = false;
    bool registered_ = false;
};

asio::awaitable<void> Bot::Main()
{
    std::size_t next = 0;
    std::size_t failed_in_turn = 0;  // servers that failed one after another
    while (!stop_) {
        // Planned anew each round, since the last connection may have recorded a policy or an
        // upgrade and a policy's time may have run out.
        const ConnectionPlan plan =
            PlanConnection(settings_.servers[next], settings_.tls.enabled, sts_, WallClock::now());
        const ServerAddress& server = plan.server;
        registered_ = false;
        connected_ = false;
        const std::string why = co_await Connect(plan);
        // Paired with the Connected call that Connect makes on registration; an attempt that never
        // registered tells the back-off nothing here.
        if (registered_) backoff_.Disconnected(Clock::now());
        if (stop_) break;
        if (sasl_refusals_ >= RefusalsBeforeStopping) {
            LogEvent("SASL: the server refused the account or its password " +
                     std::to_string(sasl_refusals_) +
                     " times in a row; that is the configuration, not the network: check --sasl-user and the "
                     "password. Stopping");
            status_ = ConfigurationError;
            break;
        }
        // The continue leaves next and failed_in_turn alone, so the same server is tried again
        // without delay. The exchange clears the flag, so one upgrade gives one such retry.
        if (std::exchange(upgrade_now_, false)) {
            LogEvent("reconnecting to " + server.host + " with TLS at once (STS)");
            continue;
        }
        // A server that fails hands over to the next at once; the back-off
        // counts once every server has failed in turn.
        failed_in_turn = registered_ ? 0 : failed_in_turn + 1;
        // With three servers, the first and second failure in a row go on to the next server with
        // no delay; the third brings the count to 3, resets it and takes the back-off's delay.
        // With a single server each failure backs off. After a registered session next stays, so
        // the same server is tried first.
        if (!registered_) next = (next + 1) % settings_.servers.size();
        const bool next_untried = !registered_ && failed_in_turn < settings_.servers.size();
        if (failed_in_turn >= settings_.servers.size()) failed_in_turn = 0;
        const Duration delay = next_untried ? Duration::zero() : backoff_.NextDelay(Clock::now(), connected_);
        const auto delay_seconds = std::chrono::duration<double>(delay).count();
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", delay_seconds);
        LogEvent((connected_ ? "lost " : "no connection to ") + DescribeServer(server) + ": " + why +
                 "; reconnecting in " + text + " s");
        wait_.expires_after(delay);
        // A signal cancels this wait; the result is ignored because the loop condition looks at
        // stop_.
        co_await wait_.async_wait(Tuple);
    }
    LogEvent("stopped");
    // Without this the pending signal wait would keep io_.run() from returning.
    signals_.cancel();
}

// Session, done and error live in Connect's frame, so Connect may not return before done is set.
// The connection is held by a shared pointer of its own.
asio::awaitable<void> Bot::ReadLoop(std::shared_ptr<Connection> connection, Session& session, bool& done,
                                    std::string& error)
{
    LineReader reader;
    std::string chunk;
    try {
        for (;;) {
            error = co_await connection->Read(chunk);
            reader.Append(chunk);
            bool heard = false;
            // Lines are taken out before the error is looked at, so those that came just before a
            // close still reach the session.
            while (auto line = reader.Next()) {
                session.OnLine(*line, Clock::now());
                heard = true;
            }
            if (!error.empty()) {
                // The cancel only queues the wake-up. No co_await follows on the way out, so done
                // is already set when Connect's loop runs again.
                if (wake_ != nullptr) wake_->cancel();
                break;
            }
            if (heard && wake_ != nullptr) {
                // The loop answers at once, before this reader asks the
                // socket for more: the reply is not kept waiting on it.
                wake_->cancel();
                co_await asio::post(io_, asio::use_awaitable);
            }
        }
    } catch (const std::exception& failure) {  // the connection ends, not the bot
        error = failure.what();
    }
    if (reader.dropped() > 0) LogEvent("dropped " + std::to_string(reader.dropped()) + " overlong lines");
    // Must stay the last step: once Connect sees it, the objects referred to here may go.
    done = true;
}

void Bot::NoteSts(const Registration& registration, const ConnectionPlan& plan)
{
    // A duration heard without TLS is not recorded, as anyone on the network path could have put
    // it there.
    if (!plan.tls || !registration.sts() || !registration.sts()->duration) return;
    // Over TLS the policy's port says nothing: this port is the one that works.
    sts_.Record(plan.server.host, plan.server.port, *registration.sts()->duration, WallClock::now());
    if (const auto problem = sts_.TakeProblem()) LogEvent(*problem);
}

// Runs when the connection is over. The policy was recorded at registration already; recording it
// again passes the time of the end, so a long session does not use up its duration.
void Bot::NoteEnd(const Registration& registration, const ConnectionPlan& plan)
{
    NoteSts(registration, plan);
    if (const auto port = registration.sts_upgrade_port()) {
        // The store is told first, since the retry that upgrade_now_ sets off takes its plan from
        // there.
        sts_.Upgrade(plan.server.host, *port);
        upgrade_now_ = true;
    }
    // A connection that ended with neither outcome leaves the count as it was: refused, cut off,
    // refused again makes two and stops the bot. With sasl_optional a refusal is not counted at
    // all.
    if (registration.registered())
        sasl_refusals_ = 0;
    else if (registration.credentials_refused() && !settings_.session.registration.sasl_optional)
        ++sasl_refusals_;
}

asio::ssl::context& Bot::ContextFor(bool tls)
{
    // A connection without TLS is given a context too, as its constructor takes one in either
    // case. The TLS context is kept once made and serves later connections.
    if (!tls) return plain_context_;
    if (!tls_context_) tls_context_ = MakeTlsContext(settings_.tls);
    return *tls_context_;
}

asio::awaitable<std::string> Bot::Connect(const ConnectionPlan& plan)
{
    const ServerAddress& server = plan.server;
    LogEvent("connecting to " + DescribeServer(server) + (plan.tls ? " with TLS" : " without TLS") +
             (plan.by_sts && !settings_.tls.enabled ? " (the server's STS policy)" : ""));
    // A copy, because the plan may ask for TLS by a stored policy where the settings say no;
    // settings_ must keep what the user chose.
    TlsSettings tls = settings_.tls;
    tls.enabled = plan.tls;
    auto connection = std::make_shared<Connection>(io_.get_executor(), ContextFor(plan.tls), std::move(tls));
    // Lets the signal handler close a connection that is still opening. It is cleared right after,
    // when wake_ takes over that role.
    opening_ = connection;
    const std::string open_error = co_await connection->Open(server, settings_.connect_timeout);
    opening_.reset();
    if (!open_error.empty()) co_return open_error;
    // The signal may have come just as the connection opened; then no session is begun.
    if (stop_) co_return std::string("stopped");
    // From here Main speaks of a lost connection and tells the back-off that the server was
    // reached.
    connected_ = true;

    SessionSettings session_settings = settings_.session;
    session_settings.registration.tls = plan.tls;
    Session session(session_settings, bridge_, Clock::now());
    bool reader_done = false;
    std::string read_error;
    asio::co_spawn(io_, ReadLoop(connection, session, reader_done, read_error), asio::detached);

    asio::steady_timer tick(io_);
    wake_ = &tick;
    std::string why;
    bool quitting = false;
    bool quit_sent = false;
    TimePoint quit_deadline{};
    while (why.empty()) {
        const TimePoint now = Clock::now();
        // Done once, on the first pass after the signal. From then on the session gets no more
        // ticks, only the chance to send what is left up to QUIT.
        if (stop_ && !quitting) {
            quitting = true;
            quit_deadline = now + QuitGrace;
            session.Quit("shutting down");
        }
        if (!quitting) session.OnTick(now);
        // registered_ limits this to the first pass after registration. The policy is recorded now
        // so that it is kept even if the bot is killed before the connection ends.
        if (session.registered() && !registered_) {
            registered_ = true;
            backoff_.Connected(now);
            NoteSts(session.registration(), plan);
        }
        // Sends until the session has nothing for this moment, or until QUIT is out, after which
        // no line may follow.
        while (!quit_sent) {
            auto line = session.NextLine(now);
            if (!line) break;
            LogProtocol(true, *line);
            quit_sent = line->starts_with("QUIT");
            // ReadLoop goes on while this waits, so lines heard meanwhile can add replies that the
            // next NextLine picks up.
            if (std::string error = co_await connection->Write(*line + "\r\n", WriteTimeout);
                !error.empty()) {
                why = error;
                break;
            }
        }
        if (!why.empty()) break;
        // Looked at after the writes: a close that came during one found no timer wait to cancel
        // and would otherwise go unnoticed until the next wake. While quitting the close is
        // expected, so the read error is not reported.
        if (reader_done)
            why = quitting ? "quit" : read_error;
        else if (session.failure())
            why = *session.failure();
        else if (quitting && Clock::now() >= quit_deadline)
            why = "quit";
        if (!why.empty()) break;
        // Sleep until something is due; a line from the server or a signal
        // wakes the loop sooner.
        // Once QUIT is out nothing more is sent: only the server's close or
        // the grace period ends the wait.
        TimePoint wake = quit_sent ? quit_deadline : session.NextWake(Clock::now());
        // With a deadline at 12 s and the session's next wake at 40 s, the loop wakes at 12 s even
        // if QUIT could not be sent yet.
        if (quitting) wake = std::min(wake, quit_deadline);
        tick.expires_at(wake);
        co_await tick.async_wait(Tuple);
    }
    // Cleared before the frame ends, as the timer goes with it; the signal handler and ReadLoop
    // test for null.
    wake_ = nullptr;
    // Closing ends the read that ReadLoop is waiting in. The wait below then keeps this frame,
    // with the session and flags that ReadLoop refers to, until it has finished.
    connection->Close();
    // NOLINTNEXTLINE(bugprone-infinite-loop): ReadLoop sets reader_done while this loop awaits the timer
    while (!reader_done) {
        tick.expires_after(milliseconds(5));
        co_await tick.async_wait(Tuple);
    }
    // Only now, since the reader's last lines may still have changed the registration.
    NoteEnd(session.registration(), plan);
    co_return why;
}

}  // namespace

namespace {

// The mechanisms to try, in order, and whether the credentials they need are there.
std::vector<std::string> SaslMechanisms(const BotOptions& options, const SaslCredentials& credentials)
{
    // Without --sasl-mechanism the list follows from the credentials: a key and a password give
    // ECDSA, SCRAM-SHA-256 and then PLAIN, so the one that sends the password itself comes last.
    // EXTERNAL is never added by itself. No credentials give an empty list.
    std::vector<std::string> wanted = options.sasl_mechanisms;
    if (wanted.empty()) {
        if (!credentials.ecdsa_key_pem.empty()) wanted.emplace_back(SaslEcdsa);
        if (!credentials.password.empty())
            wanted.insert(wanted.end(), {std::string(SaslScramSha256), std::string(SaslPlain)});
    }
    std::vector<std::string> mechanisms;
    for (const std::string& name : wanted) {
        // Repeats are dropped and the first place kept: PLAIN, EXTERNAL, PLAIN becomes PLAIN,
        // EXTERNAL.
        if (std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end()) continue;
        const bool needs_password = name == SaslPlain || name == SaslScramSha256;
        // Applies to the derived list as well, so a password without --sasl-user stops the start
        // instead of being ignored.
        if (needs_password && (credentials.user.empty() || credentials.password.empty()))
            throw std::runtime_error("--sasl-mechanism " + name + " needs --sasl-user and a password");
        if (name == SaslEcdsa && (credentials.user.empty() || credentials.ecdsa_key_pem.empty()))
            throw std::runtime_error("--sasl-mechanism " + name + " needs --sasl-user and --sasl-ecdsa-key");
        if (name == SaslExternal && (options.client_cert.empty() || options.no_tls))
            throw std::runtime_error("--sasl-mechanism EXTERNAL needs TLS and --client-cert");
        mechanisms.push_back(name);
    }
    // One such mechanism anywhere in the list is enough, as the bot may come to try it.
    const bool replayable = std::any_of(mechanisms.begin(), mechanisms.end(),
                                        [](const std::string& name) { return SendsReplayableSecret(name); });
    if (options.no_tls && replayable && !options.allow_plaintext_sasl)
        throw std::runtime_error(
            "--no-tls with SASL PLAIN would send the password in the clear: give --allow-plaintext-sasl for "
            "a "
            "loopback or otherwise trusted server, or --sasl-mechanism SCRAM-SHA-256 alone (no password in "
            "the "
            "clear, though an eavesdropper could try to guess it offline)");
    return mechanisms;
}

}  // namespace

// Checks the options against each other while it copies them and throws at the first conflict, so
// that contradictory settings never reach a connection.
BotSettings SettingsFrom(const BotOptions& options, const std::string& sasl_password,
                         const std::string& ecdsa_key_pem)
{
    BotSettings settings;
    settings.tls.enabled = !options.no_tls;
    settings.tls.insecure = options.insecure;
    settings.tls.ca_file = options.ca_file;
    settings.tls.client_cert = options.client_cert;
    settings.tls.client_key = options.client_key;
    if (!options.client_key.empty() && options.client_cert.empty())
        throw std::runtime_error("--client-key needs --client-cert");
    if (!options.fingerprint.empty()) settings.tls.fingerprint = ParseFingerprint(options.fingerprint);
    // --ca-file and --client-cert serve a server's STS policy even with --no-tls.
    if (options.no_tls && (options.insecure || !options.fingerprint.empty()))
        throw std::runtime_error("--insecure and --fingerprint need TLS, which --no-tls turns off");
    if (options.insecure && (!options.ca_file.empty() || !options.fingerprint.empty()))
        throw std::runtime_error("--insecure turns off the checks that --ca-file and --fingerprint ask for");
    for (const std::string& text : options.servers) {
        auto server = ParseServer(text);
        if (!server) throw std::runtime_error("--server " + text + ": expected HOST[:PORT]");
        // ParseServer gives port 0 when the text names none. The default follows --no-tls: 6667
        // with it, 6697 otherwise; a port that was given stays.
        if (server->port == 0) server->port = options.no_tls ? 6667 : 6697;
        settings.servers.push_back(*server);
    }
    if (settings.servers.empty()) throw std::runtime_error("--server is required");
    for (const std::string& text : options.channels) {
        const auto channel = ParseChannel(text);
        if (!channel) throw std::runtime_error("--channel " + text + ": expected #CHANNEL or #CHANNEL,KEY");
        settings.session.channels.push_back(*channel);
    }
    // Any text but "cp1251" selects UTF-8.
    settings.session.encoding = options.encoding == "cp1251" ? Encoding::Cp1251 : Encoding::Utf8;
    RegistrationSettings& registration = settings.session.registration;
    registration.nick = options.nick;
    registration.alt_nicks = options.alt_nicks;
    registration.user = options.user;
    registration.realname = options.realname.empty() ? options.nick : options.realname;
    registration.sasl = {options.sasl_user, sasl_password, ecdsa_key_pem};
    // Reads registration.sasl, so the line above must have filled it.
    registration.sasl_mechanisms = SaslMechanisms(options, registration.sasl);
    registration.sasl_optional = options.sasl_optional;
    registration.allow_plaintext_sasl = options.allow_plaintext_sasl;
    settings.connect_timeout = seconds(options.connect_timeout);
    FloodSettings& flood = settings.session.flood;
    flood.lines = options.flood_lines;
    flood.window = seconds(options.flood_seconds);
    flood.ignore = seconds(options.flood_ignore);
    flood.channel_lines = options.channel_flood_lines;
    flood.ctcp_interval = seconds(options.ctcp_interval);
    settings.session.output.burst = options.send_burst;
    settings.session.output.interval = milliseconds(options.send_interval);
    settings.state_dir = StateDirectory(options.state_dir);
    return settings;
}

// Blocks until the bot has stopped and returns the exit status: 0 after a signal, 1 after an
// exception, 2 after repeated refusals of the credentials.
int RunBot(const BotSettings& settings, AnswerCall answer)
{
    Bot bot(settings, std::move(answer));
    return bot.Run();
}

}  // namespace biocompat::bot
