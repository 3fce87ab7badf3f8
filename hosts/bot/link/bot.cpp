#include "hosts/bot/link/bot.h"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

#include "hosts/bot/link/connection.h"
#include "hosts/bot/link/server_link.h"
#include "hosts/bot/link/service_notify.h"
#include "hosts/bot/policy/attempt_log.h"
#include "hosts/bot/policy/backoff.h"
#include "hosts/bot/policy/sts_policy.h"
#include "hosts/bot/policy/watchdog.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

constexpr auto Tuple = asio::experimental::as_tuple(asio::use_awaitable);

const char* SignalName(int signal)
{
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        case SIGUSR1:
            return "SIGUSR1";
        case SIGUSR2:
            return "SIGUSR2";
        default:
            return "SIGTERM";
    }
}

// A wrong password twice in a row is the configuration, not the network.
constexpr int RefusalsBeforeStopping = 2;
constexpr int ConfigurationError = 2;  // the exit status; the units do not restart on it
// SASL refused for want of the services is tried again this soon, doubling
// while it lasts: they link again a few seconds after their server is back.
constexpr Duration FirstServicesRetry = seconds(1);
constexpr Duration LongestServicesRetry = seconds(30);
// After SIGINT or SIGTERM the link has its grace period for QUIT; whatever
// still runs a second after it does not keep the bot.
constexpr Duration StopDeadline = QuitGrace + seconds(1);

// Readings the send budget carries at once: a reading takes a line every
// 2 s or so, so one interval of 2 s carries one, of 1 s two.
std::size_t ReadingStreams(const OutputQueue::Settings& output)
{
    const auto interval =
        std::max<long long>(std::chrono::duration_cast<milliseconds>(output.interval).count(), 1);
    return static_cast<std::size_t>(std::max<long long>(1, 2000 / interval));
}

class Bot {
public:
    Bot(const BotSettings& settings, std::vector<host::AnswerCall> answers, Log& log,
        PlanReloadCall plan_reload, ServiceNotifier& notifier, WatchdogPlan watchdog)
        : settings_(settings),
          log_(log),
          plan_reload_(std::move(plan_reload)),
          notifier_(notifier),
          bridge_(std::move(answers), settings.session.encoding, log, Clock::now(), settings.fair,
                  settings.busy_notices, ReadingStreams(settings.session.output)),
          plain_context_(asio::ssl::context::tls_client),
          signals_(io_, SIGINT, SIGTERM),
          // A hang-up (kill -HUP, systemctl reload) reads the configuration
          // again; it does not end the bot.
          reload_signal_(io_, SIGHUP),
          // The user signals mean nothing to the bot; uncaught, they would
          // end it without a QUIT.
          ignored_signals_(io_, SIGUSR1, SIGUSR2),
          wait_(io_),
          stop_deadline_(io_),
          summary_timer_(io_),
          backoff_(SystemRandom()),
          sts_(settings.state_dir),
          watchdog_plan_(std::move(watchdog))
    {
    }

    int Run()
    {
        host::PrepareConversions();
        if (const auto problem = sts_.TakeProblem()) log_.Warning(*problem);
        signals_.async_wait([this](asio::error_code error, int signal) {
            if (error) return;
            log_.Info(std::string("got ") + SignalName(signal) + ", quitting");
            stop_ = true;
            notifier_.Stopping();
            wait_.cancel();
            if (watchdog_) watchdog_->cancel();
            if (link_) link_->Stop();  // a connected link says QUIT first
            stop_deadline_.expires_after(StopDeadline);
            stop_deadline_.async_wait([this](asio::error_code error) {
                if (error) return;
                log_.Warning("still running " + SecondsText(StopDeadline) +
                             " after the signal: stopping now");
                std::fflush(stderr);
                std::_Exit(status_);
            });
        });
        // The counts of repeated events are written when their minute is
        // up, whatever the bot is doing (SummaryTimer).
        log_.set_summary_alarm([this](TimePoint due) { ArmSummaries(due); });
        AwaitReload();
        IgnoreUserSignals();
        if (watchdog_plan_.warning) log_.Warning(*watchdog_plan_.warning);
        if (watchdog_plan_.interval && notifier_.enabled()) {
            watchdog_.emplace(io_);
            PetWatchdog(*watchdog_plan_.interval);
        }
        int& status = status_;
        asio::co_spawn(io_, Main(), [&](const std::exception_ptr& failure) {
            if (!failure) return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                log_.Error(std::string("stopped by an error: ") + error.what());
            }
            status = 1;
            StopListening();
        });
        io_.run();
        return status;
    }

private:
    asio::awaitable<void> Main();
    void IgnoreUserSignals();
    void AwaitReload();
    // Reads the configuration again and applies what it can (the plan the caller makes).
    void Reload();
    // Tells the watchdog the loop turns, and again after interval.
    void PetWatchdog(std::chrono::milliseconds interval);
    // Tells the service manager what the bot does, when that has changed.
    void ShowStatus(const std::string& status);
    // The same, with READY the first time: once the first connection is
    // made or has failed, so that a start never waits on the network.
    void ShowProgress(const std::string& status);
    void ShowLinkStatus();
    void StopListening();
    // What a link's registration says for the next: an STS policy.
    void NoteSts(const Registration& registration, const ConnectionPlan& plan);
    // What the end of a link says for the next: an STS policy, refused
    // credentials; whether to reconnect with TLS at once (an STS upgrade).
    bool NoteEnd(const Registration& registration, const ConnectionPlan& plan);

    BotSettings settings_;  // a reload changes its channels and flood limits
    Log& log_;
    PlanReloadCall plan_reload_;
    ServiceNotifier& notifier_;
    std::string status_text_;  // as last told
    bool ready_ = false;       // READY=1 was sent
    PluginBridge bridge_;
    asio::io_context io_;
    // The TLS context is made for the first connection that uses TLS (maybe
    // only after an STS upgrade): reading the system's authorities takes tens
    // of milliseconds that a plain connection need not wait for.
    asio::ssl::context& ContextFor(bool tls);
    std::unique_ptr<asio::ssl::context> tls_context_;
    asio::ssl::context plain_context_;  // never used for TLS
    asio::signal_set signals_;
    asio::signal_set reload_signal_;
    asio::signal_set ignored_signals_;
    std::optional<asio::steady_timer> watchdog_;  // only when the service manager watches
    asio::steady_timer wait_;
    asio::steady_timer stop_deadline_;  // armed by SIGINT or SIGTERM
    asio::steady_timer summary_timer_;  // when the log's next count is due
    std::optional<TimePoint> summary_armed_;
    void ArmSummaries(TimePoint due);
    Backoff backoff_;
    StsPolicyStore sts_;
    WatchdogPlan watchdog_plan_;
    std::unique_ptr<ServerLink> link_;  // the connection of the moment
    int sasl_refusals_ = 0;             // connections in a row whose credentials were refused
    bool after_loss_ = false;           // the last connection that got as far as registering was registered
    bool services_absent_ = false;      // the link that just ended found no services for SASL
    Duration services_retry_ = FirstServicesRetry;
    int status_ = 0;
    bool stop_ = false;
};

void Bot::ArmSummaries(TimePoint due)
{
    if (stop_ || (summary_armed_ && *summary_armed_ <= due)) return;
    summary_armed_ = due;
    // A connected link writes the counts in its own ticks, which may take
    // them up to a second late to share a wake-up with other timers
    // (Session::NextWake); this timer is for the time between links, and
    // waits that second too rather than wake the loop on its own first.
    summary_timer_.expires_at(due + HousekeepingSlack);
    summary_timer_.async_wait([this](asio::error_code error) {
        if (error) return;
        summary_armed_.reset();
        log_.WriteDueSummaries(Clock::now());
        if (const auto next = log_.NextSummaryDue()) ArmSummaries(*next);
    });
}

void Bot::IgnoreUserSignals()
{
    ignored_signals_.async_wait([this](asio::error_code error, int signal) {
        if (error) return;
        log_.Info(std::string("got ") + SignalName(signal) +
                  ": ignored (SIGINT or SIGTERM stop the bot, SIGHUP reloads its configuration)");
        IgnoreUserSignals();
    });
}

void Bot::AwaitReload()
{
    reload_signal_.async_wait([this](asio::error_code error, int) {
        if (error) return;
        Reload();
        AwaitReload();
    });
}

void Bot::Reload()
{
    const TimePoint now = Clock::now();
    log_.Summarise(LogLevel::Info, "got SIGHUP", "got SIGHUP, reading the configuration again", now);
    if (ready_)
        notifier_.Reloading(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch()));
    const std::optional<ReloadPlan> plan = plan_reload_ ? plan_reload_(settings_) : std::nullopt;
    if (!plan) {
        log_.Summarise(LogLevel::Error, "reload refused",
                       "reload: the configuration could not be used (see above); the bot goes on as it was",
                       now);
    } else {
        for (const std::string& what : plan->need_restart)
            log_.Summarise(
                LogLevel::Warning, "reload needs a restart for " + what,
                "reload: " + what + " changed; that takes a restart (systemctl restart), kept as it was",
                now);
        // Only what a reload applies changes: a link reads the rest where it is.
        settings_.session.channels = plan->settings.session.channels;
        settings_.session.flood = plan->settings.session.flood;
        if (link_ && !stop_) link_->Reconfigure(settings_.session);  // nothing more after a QUIT
        log_.Summarise(LogLevel::Info, "reload applied",
                       "reload: " + std::to_string(settings_.session.channels.size()) +
                           " channels and the flood limits applied",
                       now, true);
    }
    const std::string status = status_text_;
    status_text_.clear();
    if (ready_) notifier_.Ready(status);  // ends the reload for the service manager
    ShowStatus(status);
}

void Bot::PetWatchdog(std::chrono::milliseconds interval)
{
    notifier_.Watchdog();
    watchdog_->expires_after(interval);
    watchdog_->async_wait([this, interval](asio::error_code error) {
        // A wait that had ended when it was cancelled still comes back
        // without an error: the flag, not the cancel, ends the pings.
        if (!error && !stop_) PetWatchdog(interval);
    });
}

void Bot::ShowStatus(const std::string& status)
{
    if (status == status_text_) return;
    status_text_ = status;
    notifier_.Status(status);
}

void Bot::ShowProgress(const std::string& status)
{
    if (ready_) return ShowStatus(status);
    ready_ = true;
    status_text_ = status;
    notifier_.Ready(status);
}

void Bot::ShowLinkStatus()
{
    if (!link_ || stop_) return;
    const std::string host = DescribeServer(link_->plan().server);
    switch (link_->phase()) {
        case Phase::Resolving:
        case Phase::Connecting:
            ShowStatus("connecting to " + host);
            return;
        case Phase::Handshaking:
            ShowProgress("connecting to " + host + ": TLS handshake");
            return;
        case Phase::Registering:
            ShowProgress("registering on " + host);
            return;
        case Phase::Joined:
            break;
        case Phase::Quitting:
        case Phase::Closed:
            return;
    }
    const std::size_t channels = link_->channel_count();
    const std::string status = channels == 0 ? "connected to " + host + ", no channels configured"
                                             : "connected to " + host + ", in " +
                                                   std::to_string(link_->joined_count()) + " of " +
                                                   std::to_string(channels) + " channels";
    ShowProgress(channels != 0 && !link_->channels_settled() ? status + ", joining" : status);
}

void Bot::StopListening()
{
    signals_.cancel();
    reload_signal_.cancel();
    ignored_signals_.cancel();
    if (watchdog_) watchdog_->cancel();
    stop_deadline_.cancel();
    summary_timer_.cancel();
    log_.set_summary_alarm({});
}

asio::awaitable<void> Bot::Main()
{
    std::size_t next = 0;
    std::size_t failed_in_turn = 0;  // servers that failed one after another
    while (!stop_) {
        const ConnectionPlan plan =
            PlanConnection(settings_.servers[next], settings_.tls.enabled, sts_, WallClock::now());
        const ServerAddress& server = plan.server;
        LogConnecting(log_, server, plan.tls, plan.by_sts && !settings_.tls.enabled, Clock::now());
        link_ = std::make_unique<ServerLink>(io_, ContextFor(plan.tls), plan, settings_, bridge_, log_,
                                             [this, &plan](const Registration& registration, TimePoint now) {
                                                 backoff_.Connected(now);
                                                 NoteSts(registration, plan);
                                             });
        link_->set_on_progress([this] { ShowLinkStatus(); });
        const Error why = co_await link_->Run();
        const bool connected = link_->connected();
        const bool registered = link_->registered();
        // Whatever the server accepted, the network has counted.
        const Attempt attempt = !link_->tcp_accepted()         ? Attempt::Unreached
                                : link_->certificate_refused() ? Attempt::CertificateRefused
                                                               : Attempt::Reached;
        const bool upgrade_now = connected && NoteEnd(*link_->registration(), plan);
        const bool services_wait = connected && !registered && services_absent_;
        link_.reset();
        if (registered) backoff_.Disconnected(Clock::now());
        if (stop_) break;
        if (sasl_refusals_ >= RefusalsBeforeStopping) {
            log_.Error(
                "SASL: the server refused the account or its password " + std::to_string(sasl_refusals_) +
                " times in a row; that is the configuration, not the network: check --sasl-user and the "
                "password. Stopping");
            status_ = ConfigurationError;
            break;
        }
        if (upgrade_now) {
            log_.Info("reconnecting to " + server.host + " with TLS at once (STS)");
            continue;
        }
        // A server that fails hands over to the next at once; the back-off
        // counts once every server has failed in turn.
        failed_in_turn = registered ? 0 : failed_in_turn + 1;
        if (!registered) next = (next + 1) % settings_.servers.size();
        const bool next_untried = !registered && failed_in_turn < settings_.servers.size();
        if (failed_in_turn >= settings_.servers.size()) failed_in_turn = 0;
        Duration delay = next_untried ? Duration::zero() : backoff_.NextDelay(Clock::now(), attempt);
        if (services_wait) {
            // Not the back-off of a failing network: the services are late.
            delay = services_retry_;
            services_retry_ = std::min(services_retry_ * 2, LongestServicesRetry);
            log_.Summarise(
                LogLevel::Info, "SASL: services not there yet",
                "SASL: the services seem not to be there yet (just after a restart of the server?)",
                Clock::now());
        }
        const auto delay_seconds = std::chrono::duration<double>(delay).count();
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", delay_seconds);
        LogAttemptEnd(log_, server, connected, why, delay, Clock::now());
        if (delay > Duration::zero())
            ShowProgress(std::string("waiting ") + text + " s to reconnect (" +
                         (connected ? "lost " : "no connection to ") + DescribeServer(server) + ")");
        else if (!ready_)
            ShowProgress("connecting to " + DescribeServer(settings_.servers[next]) + " (no connection to " +
                         DescribeServer(server) + ")");
        wait_.expires_after(delay);
        co_await wait_.async_wait(Tuple);
    }
    log_.FlushSummaries();
    log_.Info("stopped");
    ShowStatus(status_ == 0 ? "stopped" : "stopped: the SASL credentials were refused");
    StopListening();
}

void Bot::NoteSts(const Registration& registration, const ConnectionPlan& plan)
{
    if (!plan.tls || !registration.sts() || !registration.sts()->duration) return;
    // Over TLS the policy's port says nothing: this port is the one that works.
    sts_.Record(plan.server.host, plan.server.port, *registration.sts()->duration, WallClock::now());
    if (const auto problem = sts_.TakeProblem()) log_.Warning(*problem);
}

bool Bot::NoteEnd(const Registration& registration, const ConnectionPlan& plan)
{
    NoteSts(registration, plan);
    // 904 on the first connection after losing a registered one is taken
    // for services that have not linked again yet, as 906 always is; only a
    // 904 with the services there counts as a wrong password.
    const bool first_after_loss = std::exchange(after_loss_, registration.registered());
    services_absent_ =
        !registration.registered() &&
        (registration.services_absent() || (first_after_loss && registration.credentials_refused()));
    if (registration.registered()) {
        sasl_refusals_ = 0;
        services_retry_ = FirstServicesRetry;
    } else if (!services_absent_ && registration.credentials_refused() &&
               !settings_.session.registration.sasl_optional) {
        ++sasl_refusals_;
    }
    const auto port = registration.sts_upgrade_port();
    if (port) sts_.Upgrade(plan.server.host, *port);
    return port.has_value();
}

asio::ssl::context& Bot::ContextFor(bool tls)
{
    if (!tls) return plain_context_;
    if (!tls_context_) tls_context_ = MakeTlsContext(settings_.tls);
    return *tls_context_;
}

}  // namespace

int RunBot(const BotSettings& settings, std::vector<host::AnswerCall> answers, Log& log,
           PlanReloadCall plan_reload)
{
    const ServiceEnvironment environment = ServiceEnvironment::FromProcess();
    ServiceNotifier notifier(environment, getpid());
    Bot bot(settings, std::move(answers), log, std::move(plan_reload), notifier,
            PlanWatchdog(environment.watchdog_usec, environment.watchdog_pid, getpid()));
    return bot.Run();
}

}  // namespace biocompat::bot
