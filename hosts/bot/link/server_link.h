// One connection to one server, from resolving its name to the close: it
// owns the socket, the session on it, the reader that feeds the session and
// the timer the link sleeps on, and is in one Phase at a time. The reader
// and the loop that writes are two halves of Run, joined: neither outlives
// the other, and Run ends once both have. Bot makes one link per attempt.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/core/plugin_bridge.h"
#include "hosts/bot/core/session.h"
#include "hosts/bot/irc/log.h"
#include "hosts/bot/link/bot_settings.h"
#include "hosts/bot/link/connection.h"
#include "hosts/bot/policy/sts_policy.h"

namespace biocompat::bot {

// How long the server has to close the connection after our QUIT.
constexpr Duration QuitGrace = seconds(2);

enum class Phase {
    Resolving,
    Connecting,
    Handshaking,  // TLS only
    Registering,
    Joined,    // registered: the session joins its channels and answers
    Quitting,  // QUIT is queued or out; the server's close or the grace period ends it
    Closed,
};

class ServerLink {
public:
    // Called once, when the server accepts the registration.
    using OnRegistered = std::function<void(const Registration& registration, TimePoint now)>;

    ServerLink(asio::io_context& io, asio::ssl::context& context, const ConnectionPlan& plan,
               const BotSettings& settings, PluginBridge& bridge, Log& log, OnRegistered on_registered);

    // Runs the connection to its end; why it ended.
    asio::awaitable<Error> Run();
    // Asks the link to end: with QUIT once connected, at once before.
    void Stop();
    // Takes next's channels and flood limits on this connection (a reload).
    void Reconfigure(const SessionSettings& next);
    // Called whenever the phase or the channels joined may have changed,
    // for what the bot tells the service manager.
    void set_on_progress(std::function<void()> on_progress) { on_progress_ = std::move(on_progress); }

    Phase phase() const { return phase_; }
    // Whether the connection was made; whether the server accepted us (the
    // connection may be lost since). The registration, once connected.
    bool connected() const { return session_.has_value(); }
    // Whether the server accepted the TCP connection (a TLS handshake may
    // have failed since), and whether that failure was its certificate.
    bool tcp_accepted() const { return tcp_accepted_; }
    bool certificate_refused() const { return connection_->certificate_refused(); }
    bool registered() const { return session_ && session_->registered(); }
    const Registration* registration() const { return session_ ? &session_->registration() : nullptr; }
    const ConnectionPlan& plan() const { return plan_; }
    std::size_t joined_count() const { return session_ ? session_->joined_count() : 0; }
    std::size_t channel_count() const { return session_settings_.channels.size(); }
    bool channels_settled() const
    {
        return session_ && session_->registered() && session_->channels_settled();
    }

private:
    // Opens the connection, a phase at a time.
    asio::awaitable<std::optional<Error>> Open();
    // Feeds the session what the server sends, until the connection ends.
    asio::awaitable<void> ReadLines();
    // Ticks the session and sends its lines, sleeping until something is
    // due, until the connection must end; why it ends.
    asio::awaitable<Error> Drive();
    void EnterPhase(Phase phase);

    asio::io_context& io_;
    const BotSettings& settings_;
    const ConnectionPlan plan_;
    PluginBridge& bridge_;
    Log& log_;
    OnRegistered on_registered_;
    std::function<void()> on_progress_;
    SessionSettings session_settings_;
    std::shared_ptr<Connection> connection_;
    std::optional<Session> session_;
    asio::steady_timer wake_;  // Drive's sleep, cut short by a line, a close or Stop
    Phase phase_ = Phase::Resolving;
    bool stop_ = false;
    bool tcp_accepted_ = false;
    std::optional<Error> read_end_;  // why the reader stopped, once it has
};

}  // namespace biocompat::bot
