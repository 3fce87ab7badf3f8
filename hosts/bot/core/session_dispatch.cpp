// What the session does with each message it is sent: the command table,
// and a handler for each command it handles.
#include <algorithm>
#include <array>

#include "hosts/bot/core/session.h"
#include "hosts/bot/irc/line_split.h"
#include "hosts/bot/irc/refusals.h"
#include "hosts/common/text_encoding.h"

namespace biocompat::bot {
namespace {

// "; joining again in N s", for the log.
std::string JoiningAgain(std::optional<TimePoint> at, TimePoint now)
{
    if (!at) return std::string();
    const auto wait = std::chrono::duration_cast<seconds>(*at - now).count();
    return "; joining again in " + std::to_string(wait) + " s";
}

}  // namespace

const Session::Handler& Session::HandlerFor(std::string_view command)
{
    static constexpr std::array<Handler, 7> handlers{{
        {"PING", 0, true, &Session::OnPing},
        {"ERROR", 0, true, &Session::OnError},
        {"PRIVMSG", 2, false, &Session::OnPrivmsg},
        {"JOIN", 1, false, &Session::OnJoin},
        {"PART", 1, false, &Session::OnPart},
        {"KICK", 2, false, &Session::OnKick},
        {"NICK", 1, false, &Session::OnNick},
    }};
    static constexpr Handler other{"", 0, false, &Session::OnOther};
    const auto found = std::find_if(handlers.begin(), handlers.end(),
                                    [&](const Handler& handler) { return handler.command == command; });
    return found == handlers.end() ? other : *found;
}

void Session::OnLine(std::string_view line, TimePoint now)
{
    if (failure_) return;  // the connection is ending: nothing more is taken in
    now_ = now;
    log_.Protocol(false, line);
    liveness_.Heard(now);
    const auto message = ParseIrcLine(line);
    if (!message) return;
    const bool utf8_line = host::IsValidUtf8(line);
    const Handler& handler = HandlerFor(message->command);
    if (!handler.at_once) {
        if (!registration_.registered()) {
            Register(*message, utf8_line);
            return;
        }
        Observe(*message, utf8_line);
    }
    if (message->params.size() < handler.min_params) return;
    (this->*handler.handle)(*message, utf8_line);
}

void Session::Register(const IrcMessage& message, bool /*utf8_line*/)
{
    auto outcome = registration_.OnMessage(message, now_);
    const bool just_registered = outcome.registered;
    Apply(std::move(outcome));
    if (just_registered && !failure_) OnRegistered(now_);
}

void Session::Observe(const IrcMessage& message, bool utf8_line)
{
    const std::string& command = message.command;
    const std::string_view from = message.source.nick;
    if (command == "005") {
        rejoin_.Isupport(message.params);
        // How the server folds names and tells channels, for the fair share
        // and every part here that keeps names.
        for (std::size_t i = 1; i + 1 < message.params.size(); ++i) {
            const std::string_view token = message.params[i];
            const auto equals = token.find('=');
            if (equals == std::string_view::npos) continue;
            bridge_.NetworkSays(token.substr(0, equals), token.substr(equals + 1));
            names_.Apply(token.substr(0, equals), token.substr(equals + 1));
        }
        flood_.UseNames(names_);
        nick_recovery_.UseNames(names_);
        accounts_.UseNames(names_);
        free_targets_.UseNames(names_);
        members_.UseNames(names_);
    } else if (rejoin_.awaiting_isupport() && command != "002" && command != "003" && command != "004") {
        rejoin_.IsupportOver(now_);
        SendJoins();
    }
    for (std::string& out : nick_recovery_.OnMessage(message, registration_.nick(), now_))
        Send(std::move(out));
    accounts_.OnMessage(message, Caps());
    free_targets_.OnMessage(message, registration_.nick());
    members_.OnMessage(message, registration_.nick(), now_);
    if ((command == "NICK" || command == "QUIT") && !IsMe(from) && !from.empty()) {
        // A request and a private reading follow their person to the new
        // nick; whoever takes the old one next is someone else.
        if (command == "QUIT")
            bridge_.Left(from);
        else if (!message.params.empty())
            bridge_.Renamed(from, message.params[0], utf8_line);
        if (command == "QUIT")
            flood_.Quit(from);
        else if (!message.params.empty())
            flood_.NickChanged(from, message.params[0]);
    }
}

void Session::OnPing(const IrcMessage& message, bool /*utf8_line*/)
{
    Send(message.params.empty() ? "PONG" : PongLine(message.params.back()));
}

void Session::OnError(const IrcMessage& message, bool /*utf8_line*/)
{
    failure_ = "server closed the link: " + std::string(message.Param(0));
}

void Session::OnJoin(const IrcMessage& message, bool /*utf8_line*/)
{
    if (!IsMe(message.source.nick)) return;
    relay_prefix_ = message.prefix;
    OnJoined(message.params[0]);
}

void Session::OnPart(const IrcMessage& message, bool /*utf8_line*/)
{
    if (!IsMe(message.source.nick)) return;
    const std::string& channel = message.params[0];
    joined_.erase(IrcLower(channel));
    LogSummarised(LogLevel::Info, "left a channel",
                  "left " + channel + JoiningAgain(rejoin_.Removed(channel, now_), now_));
}

void Session::OnKick(const IrcMessage& message, bool /*utf8_line*/)
{
    if (!IsMe(message.params[1])) return;
    const std::string& channel = message.params[0];
    joined_.erase(IrcLower(channel));
    LogSummarised(LogLevel::Warning, "kicked",
                  "kicked from " + channel + " by " + message.source.nick +
                      JoiningAgain(rejoin_.Removed(channel, now_), now_));
}

void Session::OnNick(const IrcMessage& message, bool /*utf8_line*/)
{
    if (!IsMe(message.source.nick)) return;
    registration_.SetNick(message.params[0]);
    relay_prefix_.clear();
    LogSummarised(LogLevel::Info, "nick changed", "nick is now " + message.params[0]);
}

void Session::OnOther(const IrcMessage& message, bool /*utf8_line*/)
{
    const std::string& command = message.command;
    const auto refusal = ReadRefusal(message, registration_.nick(), names_);
    // Too many new targets too fast: for a minute, no busy notice spends one.
    if (refusal && (refusal->kind == "707" || refusal->kind == "439")) {
        bridge_.TargetsLimited(now_);
        free_targets_.Refused(refusal->target);  // the server's word over the record's
    }
    if (refusal && bridge_.Refused(*refusal, now_)) return;
    if (!RejoinPolicy::IsRefusal(command)) return;
    const std::string channel(message.Param(1));
    const bool sent = rejoin_.IsAwaitingAnswer(channel);
    const auto again = rejoin_.Refused(channel, command, now_);
    if (!sent) return;
    refused_channels_.insert(IrcLower(channel));
    LogSummarised(
        LogLevel::Warning, "cannot join (" + command + ")",
        "cannot join " + RedactedLine(channel) + ": " + RedactedLine(message.Param(2)) + " (" + command +
            ")" + (again ? JoiningAgain(again, now_) : "; not asking again until the bot leaves a channel"));
}

void Session::OnPrivmsg(const IrcMessage& message, bool utf8_line)
{
    const std::string_view target = message.params[0];
    const MessageSource& source = message.source;
    const std::string_view nick = source.nick;
    if (IsMe(nick)) return;  // our own, echoed
    const bool in_private = IsMe(target);
    if (!in_private && !IsJoined(target)) return;
    if (!IsNickTarget(nick)) return;  // no reply could reach it
    const bool ctcp = IsCtcp(message.params[1]);
    // A private message or CTCP is for the bot; a channel line only when the
    // plug-in takes it up, so chat does not use up a sender's budget.
    const bool addressed = ctcp || in_private;
    const host::Asker asker = bridge_.AskerOf(
        nick, in_private ? std::string_view() : target, accounts_.AccountOf(message, Caps()),
        source.user_host(), members_.Trusted(nick), members_.Settled(nick, now_, settings_.settled));
    if (addressed ? !flood_.Admit(nick, source.host, target, now_)
                  : !flood_.Hear(nick, source.host, target, now_)) {
        bridge_.Forget(asker);  // an ignored sender's request waits no more
        return;
    }
    if (ctcp) {
        if (flood_.MayAnswerCtcp(nick, target, now_)) Send(bridge_.OnCtcp(message), nick);
        return;
    }
    Send(bridge_.OnMessage({message, utf8_line, asker, addressed}, LineBudget(), now_));
}

void Session::OnJoined(const std::string& channel)
{
    // Only the channels asked for count, so a server cannot grow the set. In
    // any other the bot stays silent; a PART for each would let a server
    // make it send a line for every line it is sent.
    if (!IsConfigured(channel)) {
        if (!unasked_join_logged_)
            log_.Warning("the server put us in " + channel +
                         ", which is not a configured channel: ignored (further ones are not logged)");
        unasked_join_logged_ = true;
        return;
    }
    joined_.insert(IrcLower(channel));
    rejoin_.Joined(channel, now_);
    // The first channel joined on a connection is worth its line, the others
    // a count ("joined a channel: 9999 more"), written once all are settled
    // (or JoinCountPeriod on, should some never be); each at debug level. A server that makes the bot join
    // again and again gets a count too.
    if (join_logged_.insert(IrcLower(channel)).second) {
        if (auto line = log_summary_.Note("joined a channel", "joined " + channel, now_))
            log_.Info(*line);
        else
            log_.Debug("joined " + channel);
        if (channels_settled())
            for (const std::string& text : log_summary_.TakeKind("joined a channel", now_)) log_.Info(text);
    } else {
        LogSummarised(LogLevel::Info, "joined a channel again", "joined " + channel);
    }
}

}  // namespace biocompat::bot
