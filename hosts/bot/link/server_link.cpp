#include "hosts/bot/link/server_link.h"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "hosts/bot/irc/line_reader.h"

namespace biocompat::bot {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr auto Tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr Duration WriteTimeout = seconds(30);

// Closes the connection when Drive ends, however it ends, so that the
// reader joined with it ends too.
class CloseOnExit {
public:
    explicit CloseOnExit(Connection& connection) : connection_(connection) {}
    ~CloseOnExit() { connection_.Close(); }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    Connection& connection_;
};

}  // namespace

ServerLink::ServerLink(asio::io_context& io, asio::ssl::context& context, const ConnectionPlan& plan,
                       const BotSettings& settings, PluginBridge& bridge, Log& log,
                       OnRegistered on_registered)
    : io_(io),
      settings_(settings),
      plan_(plan),
      bridge_(bridge),
      log_(log),
      on_registered_(std::move(on_registered)),
      session_settings_(settings.session),
      wake_(io)
{
    TlsSettings tls = settings.tls;
    tls.enabled = plan.tls;
    connection_ = std::make_shared<Connection>(io.get_executor(), context, std::move(tls), log);
    session_settings_.registration.tls = plan.tls;
}

void ServerLink::Stop()
{
    stop_ = true;
    if (phase_ == Phase::Resolving || phase_ == Phase::Connecting || phase_ == Phase::Handshaking)
        connection_->Close();  // nothing to say QUIT on yet
    wake_.cancel();
}

void ServerLink::Reconfigure(const SessionSettings& next)
{
    if (session_) session_->Reconfigure(next, Clock::now());
    // The session and its flood guard read these where they are.
    session_settings_.channels = next.channels;
    session_settings_.flood = next.flood;
    wake_.cancel();  // the JOINs and PARTs go out now
    if (on_progress_) on_progress_();
}

void ServerLink::EnterPhase(Phase phase)
{
    phase_ = phase;
    if (on_progress_) on_progress_();
}

asio::awaitable<std::optional<Error>> ServerLink::Open()
{
    EnterPhase(Phase::Resolving);
    if (auto error = co_await connection_->Resolve(plan_.server, settings_.connect_timeout)) co_return error;
    EnterPhase(Phase::Connecting);
    if (auto error = co_await connection_->Connect(settings_.connect_timeout)) co_return error;
    tcp_accepted_ = true;
    if (plan_.tls) EnterPhase(Phase::Handshaking);
    if (auto error = co_await connection_->Handshake(settings_.connect_timeout)) co_return error;
    if (stop_) co_return "stopped";
    co_return std::nullopt;
}

asio::awaitable<Error> ServerLink::Run()
{
    if (auto error = co_await Open()) {
        phase_ = Phase::Closed;
        connection_->Close();
        co_return *error;
    }
    session_.emplace(session_settings_, bridge_, log_, Clock::now());
    EnterPhase(Phase::Registering);
    Error why = co_await (ReadLines() && Drive());
    phase_ = Phase::Closed;
    co_return why;
}

asio::awaitable<void> ServerLink::ReadLines()
{
    LineReader reader;
    std::string chunk;
    try {
        for (;;) {
            auto error = co_await connection_->Read(chunk);
            reader.Append(chunk);
            bool heard = false;
            while (auto line = reader.Next()) {
                session_->OnLine(*line, Clock::now());
                heard = true;
            }
            if (error) {
                read_end_ = std::move(error);
                break;
            }
            if (heard) {
                // Drive answers at once, before this reader asks the socket
                // for more: the reply is not kept waiting on it.
                wake_.cancel();
                co_await asio::post(io_, asio::use_awaitable);
            }
        }
    } catch (const std::exception& failure) {  // the connection ends, not the bot
        read_end_ = failure.what();
    }
    wake_.cancel();
    if (reader.dropped() > 0) log_.Warning("dropped " + std::to_string(reader.dropped()) + " overlong lines");
}

asio::awaitable<Error> ServerLink::Drive()
{
    const CloseOnExit close(*connection_);
    Session& session = *session_;
    bool quit_sent = false;  // once it is, nothing more is sent
    TimePoint quit_deadline{};
    for (;;) {
        const TimePoint now = Clock::now();
        if (stop_ && phase_ != Phase::Quitting) {
            phase_ = Phase::Quitting;
            quit_deadline = now + QuitGrace;
            session.Quit("shutting down");
        }
        if (phase_ != Phase::Quitting) session.OnTick(now);
        if (phase_ == Phase::Registering && session.registered()) {
            if (on_registered_) on_registered_(session.registration(), now);
            EnterPhase(Phase::Joined);
        } else if (on_progress_) {
            on_progress_();  // a channel joined or left, maybe
        }
        while (!quit_sent) {
            auto line = session.NextLine(now);
            if (!line) break;
            log_.Protocol(true, *line);
            quit_sent = line->starts_with("QUIT");
            if (auto error = co_await connection_->Write(*line + "\r\n", WriteTimeout)) co_return *error;
        }
        if (read_end_) co_return phase_ == Phase::Quitting ? Error("quit") : *read_end_;
        if (session.failure()) co_return *session.failure();
        if (phase_ == Phase::Quitting && Clock::now() >= quit_deadline) co_return "quit";
        // Sleep until something is due; a line from the server, its close or
        // Stop wake the loop sooner. Once QUIT is out, only the server's
        // close or the grace period ends the wait.
        TimePoint wake = quit_sent ? quit_deadline : session.NextWake(Clock::now());
        if (phase_ == Phase::Quitting) wake = std::min(wake, quit_deadline);
        wake_.expires_at(wake);
        co_await wake_.async_wait(Tuple);
    }
}

}  // namespace biocompat::bot
