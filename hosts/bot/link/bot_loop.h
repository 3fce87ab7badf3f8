// The loop behind RunBot (bot.h), one object for the bot's life. bot.cpp
// holds the connections one after another; bot_service.cpp what lies
// around them: the signals, the reload, the watchdog, the log's summary
// timer and what the service manager hears.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include "hosts/bot/link/bot.h"
#include "hosts/bot/link/server_link.h"
#include "hosts/bot/link/service_notify.h"
#include "hosts/bot/policy/backoff.h"
#include "hosts/bot/policy/sts_policy.h"
#include "hosts/bot/policy/watchdog.h"

namespace biocompat::bot {

// SASL refused for want of the services is tried again this soon, doubling
// while it lasts: they link again a few seconds after their server is back.
inline constexpr Duration FirstServicesRetry = seconds(1);
inline constexpr Duration LongestServicesRetry = seconds(30);

class Bot {
public:
    Bot(const BotSettings& settings, std::vector<host::AnswerCall> answers, Log& log,
        PlanReloadCall plan_reload, ServiceNotifier& notifier, WatchdogPlan watchdog);

    int Run();

private:
    asio::awaitable<void> Main();
    // Takes the signals, arms the watchdog and the summary timer; StopListening ends them.
    void Listen();
    void AwaitStop();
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

}  // namespace biocompat::bot
