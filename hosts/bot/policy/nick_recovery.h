// Taking the first nick back from whoever holds it, once they let it go.
//
// Where the server offers MONITOR (ISUPPORT), the bot asks to be told when
// the nick goes offline (731) and sends NICK then. Elsewhere it asks ISON
// once the welcome is over and then every 60 s, but only while it does not
// have the nick, and sends NICK when the answer (303) leaves the nick out.
// Either way, the holder's QUIT or NICK seen in a shared channel is acted on
// at once. A NICK that does not get the nick (taken again in between, held
// after a split, changed too fast) is checked again 60 s later, with MONITOR
// too; a server that calls the nick erroneous ends the attempts. A nick war
// (the holder letting go and taking it back at once) backs off: each NICK
// within a minute of the last waits twice as long as the one before, from
// 2 s up to 10 minutes, and so does each ISON that finds the nick still held,
// from 60 s; keeping the nick 10 minutes starts the waits again. A server that says its
// MONITOR list is full (734) is asked with ISON for the rest of the
// connection, whatever it offers later. Nicks are compared as the server's
// CASEMAPPING folds them (UseNames).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/irc/irc_message.h"
#include "hosts/common/network_names.h"

namespace biocompat::bot {

class NickRecovery {
public:
    struct Settings {
        Duration poll = seconds(60);
        // How long after 001 the bot waits for ISUPPORT if the end of the
        // welcome (376 or 422) does not come.
        Duration welcome = seconds(10);
        // Two signs of the nick coming free (a QUIT and a 731) make one NICK.
        Duration spacing = seconds(2);
        Duration longest = seconds(600);
        Duration settled = seconds(600);  // the nick kept this long starts the waits again
    };

    explicit NickRecovery(std::string wanted) : NickRecovery(std::move(wanted), Settings{}) {}
    NickRecovery(std::string wanted, Settings settings) : wanted_(std::move(wanted)), settings_(settings) {}

    // How the server folds names (ISUPPORT CASEMAPPING); rfc1459 until then.
    void UseNames(const host::NetworkNames& names) { names_ = names; }
    // 001 arrived, giving the nick the server registered.
    void Registered(std::string_view nick, TimePoint now);
    // A line after registration, and the nick the bot had when it came; the
    // lines to send.
    std::vector<std::string> OnMessage(const IrcMessage& message, std::string_view nick, TimePoint now);
    std::vector<std::string> OnTick(TimePoint now);
    // When OnTick next has something to do.
    std::optional<TimePoint> NextDue() const;

    // How the server is watched, for the log and the tests.
    enum class Watch { Undecided, Monitor, Ison, GivenUp };
    Watch watch() const { return watch_; }

private:
    void Decide(Watch watch, TimePoint now, std::vector<std::string>& send);
    void Attempt(TimePoint now, std::vector<std::string>& send);
    bool Listed(std::string_view targets) const;

    std::string wanted_;
    Settings settings_;
    host::NetworkNames names_;
    bool have_ = false;
    bool offers_monitor_ = false;
    bool monitoring_ = false;  // MONITOR + sent
    Watch watch_ = Watch::Undecided;
    TimePoint decide_by_{};
    std::optional<TimePoint> check_at_;  // ISON poll, or MONITOR S after a failed NICK
    std::optional<TimePoint> last_attempt_;
    std::optional<TimePoint> attempt_due_;  // a sign of the nick coming free that had to wait
    Duration gap_ = settings_.spacing;      // between NICK attempts
    Duration poll_ = settings_.poll;        // between ISONs
    bool monitor_full_ = false;
    std::optional<TimePoint> have_since_;
};

}  // namespace biocompat::bot
