#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/bot/link/bot_loop.h"
#include "hosts/bot/link/connection.h"

namespace biocompat::bot {
namespace {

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

// After SIGINT or SIGTERM the link has its grace period for QUIT; whatever
// still runs a second after it does not keep the bot.
constexpr Duration StopDeadline = QuitGrace + seconds(1);

}  // namespace

void Bot::Listen()
{
    AwaitStop();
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
}

void Bot::AwaitStop()
{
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
            log_.Warning("still running " + SecondsText(StopDeadline) + " after the signal: stopping now");
            std::fflush(stderr);
            std::_Exit(status_);
        });
    });
}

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

}  // namespace biocompat::bot
