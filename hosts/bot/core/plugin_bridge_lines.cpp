// What the plug-in's lines become on the connection (targets, lanes, the
// network's encoding), the host's own CTCP replies, and what the output
// queue asks the bridge of the lines waiting in it.
#include <algorithm>

#include "hosts/bot/core/plugin_bridge.h"
#include "hosts/bot/irc/line_split.h"
#include "hosts/common/plugin_text.h"

namespace biocompat::bot {
namespace {

constexpr char Ctcp = '\x01';

// A CTCP request ("\1VERSION\1", "\1PING 123\1"): the reply for those we
// answer, empty for every other.
std::string CtcpReply(std::string_view text)
{
    text.remove_prefix(1);
    if (!text.empty() && text.back() == Ctcp) text.remove_suffix(1);
    const auto space = text.find(' ');
    const std::string_view verb = text.substr(0, space);
    if (verb == "VERSION") return std::string(1, Ctcp) + "VERSION " + std::string(BotVersion()) + Ctcp;
    if (verb == "PING") return std::string(1, Ctcp) + std::string(text.substr(0, 4 + 1 + 64)) + Ctcp;
    return {};
}

}  // namespace

bool IsCtcp(std::string_view text) { return text.starts_with(Ctcp); }

Outgoing PluginBridge::OnCtcp(const IrcMessage& message) const
{
    if (message.params.size() < 2) return {};
    const std::string_view nick = message.source.nick;
    if (!IsNickTarget(nick)) return {};
    const std::string reply = CtcpReply(message.params[1]);
    if (reply.empty()) return {};
    const auto line = EncodeIrcLine("NOTICE", {nick, reply});
    if (!line) return {};
    return Outgoing{{*line}, Lane::Notice, {}};
}

void PluginBridge::Add(std::vector<host::DriverLine> lines, std::size_t budget, TimePoint now,
                       std::string_view sender, std::vector<Outgoing>& out)
{
    for (const host::DriverLine& line : lines) {
        if (line.role == host::LineRole::BusyNotice && !busy_notices_) continue;
        Outgoing outgoing = ToSend(line, budget, now);
        if (outgoing.lines.empty()) continue;
        // A line for someone other than the sender being handled (a waiting
        // request handed over) names whose it is.
        if (line.owner_name != sender) outgoing.sender = line.owner_name;
        if (line.role == host::LineRole::Reading) {
            // Its later lines go before every notice; its first after
            // those to the requests that are kept.
            outgoing.lane = line.first ? Lane::Reading : Lane::ReadingNext;
            outgoing.sender.clear();
        }
        // A notice to a request kept goes ahead of readings, within its
        // share; the plug-in's own, to one not kept, only from what is spare.
        if (line.role == host::LineRole::BusyNotice) {
            outgoing.lane = !line.kept ? Lane::Notice : line.again ? Lane::PleaseWaitAgain : Lane::PleaseWait;
            // The plug-in's own, to one not kept: if it is dropped unsent,
            // its asker was never told.
            constexpr std::size_t MaxNotices = 256;
            for (const std::string& text : outgoing.lines) {
                if (line.kept) break;
                while (notice_order_.size() >= MaxNotices) {
                    notices_.erase(notice_order_.front());
                    notice_order_.pop_front();
                }
                if (notices_.insert_or_assign(text, line.owner).second) notice_order_.push_back(text);
            }
        }
        out.push_back(std::move(outgoing));
    }
}

void PluginBridge::Dropped(const std::string& line)
{
    const auto found = notices_.find(line);
    if (found == notices_.end()) return;
    driver_.fair().NoticeLost(found->second);
    notices_.erase(found);
    std::erase(notice_order_, line);
}

Outgoing PluginBridge::ToSend(const host::DriverLine& line, std::size_t budget, TimePoint now)
{
    ReplyTargets& targets = link_->targets;
    // Not a form the plug-in writes: sent as it is, made safe.
    if (!line.parsed) return Outgoing{{FromPlugin(StripLineBreaks(line.plugin_line))}, Lane::Reply, {}};
    if (line.target.empty()) return {};  // no one to send it to
    const bool reading = line.role == host::LineRole::Reading;
    const auto target = targets.Admit(
        StripLineBreaks(line.plugin_named ? FromPlugin(line.target) : line.target), reading, line.first);
    if (!target && reading && targets.reading_refused()) {
        log_.Debug("not sending a line of a reading the server refused");
        return {};
    }
    if (!target) {
        // A bot kicked during a reading meets this once a line: summarised.
        log_.Summarise(LogLevel::Warning, "not sending a reply",
                       "not sending a reply to " +
                           RedactedLine(line.plugin_named ? FromPlugin(line.target) : line.target) +
                           ": neither a nick nor a channel the bot is in",
                       now, true);
        return {};
    }
    // Whether a busy notice goes out is decided when its turn to be sent
    // comes (HoldsBack, asked by the output queue), not here: what the
    // server refuses may change meanwhile.
    const bool privmsg = line.parsed->kind == host::ReplyKind::Privmsg;
    return Outgoing{
        SplitMessage(privmsg ? "PRIVMSG" : "NOTICE", *target, StripLineBreaks(FromPlugin(line.parsed->text)),
                     budget, encoding_ == Encoding::Utf8),
        privmsg ? Lane::Reply : Lane::Notice,
        {}};
}

bool PluginBridge::Drops(const OutputQueue::Line& line, TimePoint now) const
{
    const std::string_view target = LineTarget(line.text);
    if (target.empty() || !link_) return false;
    // A channel the bot has left since (a kick, a reload) hears nothing more
    // from it, as a line made now would not go there (ReplyTargets).
    if (!IsNickTarget(target) && !link_->is_joined(target)) return true;
    if (line.lane == Lane::Reading || line.lane == Lane::ReadingNext)
        return link_->targets.InRefusedReading(target);
    // A sender ignored since its notice or reply was queued is not answered.
    if (!line.sender.empty() && link_->flood.Ignored(line.sender, {}, now)) return true;
    // A busy notice is weighed as it is sent, and logged (HoldsBack).
    if (line.lane == Lane::PleaseWait || line.lane == Lane::PleaseWaitAgain) return false;
    return link_->targets.RefusedLately(target, now);
}

bool PluginBridge::HoldsBack(const OutputQueue::Line& line, TimePoint now)
{
    if (line.lane != Lane::PleaseWait && line.lane != Lane::PleaseWaitAgain) return false;
    const std::string_view target = LineTarget(line.text);
    if (target.empty() || !link_) return false;
    const auto held = [&](std::string_view kind, std::string_view why) {
        log_.Summarise(LogLevel::Info, kind,
                       "no busy notice to " + RedactedLine(target) + ": " + std::string(why) +
                           "; the request waits for its turn all the same",
                       now);
        return true;
    };
    if (link_->targets.RefusedLately(target, now))
        return held("busy notice held back (refused lately)", "the server refused a line to them lately");
    if (link_->targets.HoldBusyNotice(target, now))
        return held("busy notice held back (no target to spare)",
                    "the server limits new targets (707/439) and the notice would spend one");
    return false;
}

bool PluginBridge::Refused(const Refusal& refusal, TimePoint now)
{
    if (!link_ || !link_->targets.Refused(refusal.target, now)) return false;
    // A line of ours did not reach its target: the rest of its reading is
    // not sent (ReplyTargets), and the log says so without -v.
    log_.Summarise(
        LogLevel::Warning, "the server refused a reply (" + refusal.kind + ")",
        "the server refused our reply to " + RedactedLine(refusal.target) + " (" + refusal.kind +
            "): " + RedactedLine(refusal.text) +
            (link_->targets.InRefusedReading(refusal.target) ? "; the rest of that reading is not sent" : ""),
        now);
    return true;
}

}  // namespace biocompat::bot
