#include "hosts/bot/link/bot.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <unistd.h>

#include "hosts/bot/link/bot_loop.h"
#include "hosts/bot/link/connection.h"
#include "hosts/bot/policy/attempt_log.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

constexpr auto Tuple = asio::experimental::as_tuple(asio::use_awaitable);

// A wrong password twice in a row is the configuration, not the network.
constexpr int RefusalsBeforeStopping = 2;
constexpr int ConfigurationError = 2;  // the exit status; the units do not restart on it

// Readings the send budget carries at once: a reading takes a line every
// 2 s or so, so one interval of 2 s carries one, of 1 s two.
std::size_t ReadingStreams(const OutputQueue::Settings& output)
{
    const auto interval =
        std::max<long long>(std::chrono::duration_cast<milliseconds>(output.interval).count(), 1);
    return static_cast<std::size_t>(std::max<long long>(1, 2000 / interval));
}

}  // namespace

Bot::Bot(const BotSettings& settings, std::vector<host::AnswerCall> answers, Log& log,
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

int Bot::Run()
{
    host::PrepareConversions();
    if (const auto problem = sts_.TakeProblem()) log_.Warning(*problem);
    Listen();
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
