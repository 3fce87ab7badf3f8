// Registering with the server: CAP LS 302, the account capabilities
// (account-tag, extended-join, account-notify) when offered, SASL with the first mechanism
// of ours the server offers (the next one when it refuses), CAP END, NICK
// and USER; another nick while the one asked for is taken; done at 001.
// Notes a strict transport security (STS) policy in the capabilities.
// Knows nothing of sockets: it reads parsed lines and the time, and says
// what to send.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/irc/irc_message.h"
#include "hosts/bot/irc/log.h"
#include "hosts/bot/irc/sasl_mechanism.h"

namespace biocompat::bot {

struct RegistrationSettings {
    std::string nick;
    std::vector<std::string> alt_nicks;
    std::string user;
    std::string realname;
    SaslCredentials sasl;
    std::vector<std::string> sasl_mechanisms;  // in order of preference; empty: no SASL
    bool sasl_optional = false;
    // PLAIN without TLS: only when the operator said so.
    bool allow_plaintext_sasl = false;
    bool tls = false;  // this connection's
};

// What the server's "sts" capability says (IRCv3 strict transport security).
struct StsOffer {
    std::optional<std::uint16_t> port;
    std::optional<long long> duration;  // seconds
};
std::optional<StsOffer> ParseStsOffer(std::string_view value);

inline constexpr Duration SaslTimeout = seconds(15);
// What a server's CAP LS reply, continuation lines and all, may hold: real
// servers offer a few dozen capabilities in a few kilobytes. A server that
// sends more is dropped rather than kept in memory.
inline constexpr std::size_t MaxOfferedCaps = 256;
inline constexpr std::size_t MaxCapListBytes = std::size_t{16} * 1024;
inline constexpr Duration RegistrationTimeout = seconds(60);

class Registration {
public:
    struct Outcome {
        std::vector<std::string> send;
        std::vector<LogLine> log;
        std::optional<std::string> failure;  // the connection must end
        bool registered = false;             // 001 arrived with this line
    };

    explicit Registration(RegistrationSettings settings);

    // The first lines of a connection.
    Outcome Start(TimePoint now);
    Outcome OnMessage(const IrcMessage& message, TimePoint now);
    // The SASL and registration time-outs.
    Outcome OnTick(TimePoint now);

    bool registered() const { return registered_; }
    // The nick the server knows us by (the one asked for until 001).
    const std::string& nick() const { return nick_; }
    void SetNick(std::string nick) { nick_ = std::move(nick); }
    std::size_t offered_cap_count() const { return offered_caps_.size(); }
    // Whether the server acknowledged this capability.
    bool cap_enabled(const std::string& name) const { return enabled_caps_.contains(name); }

    // The server refused our credentials (904) with the last mechanism
    // tried, one it offers: a wrong password or account, not a network fault.
    bool credentials_refused() const { return credentials_refused_; }
    // SASL could not be tried for want of the services: the server aborted
    // it (906), named no mechanism (908), or offered or acknowledged no
    // sasl capability. After a server's restart its services link again a
    // little later: worth trying again soon, and no sign of a wrong password.
    bool services_absent() const { return services_absent_; }
    // The STS policy the server offered, if it offered one.
    const std::optional<StsOffer>& sts() const { return sts_; }
    // A connection without TLS that must be made again with TLS on this port.
    std::optional<std::uint16_t> sts_upgrade_port() const
    {
        return !settings_.tls && sts_ ? sts_->port : std::nullopt;
    }

private:
    enum class Sasl { Off, Waiting, Authenticating, Done };

    void OnCap(const IrcMessage& message, TimePoint now, Outcome& outcome);
    // Takes in one CAP LS list; false, with the failure set, when the server
    // offers more than the bot keeps.
    bool OnCapList(std::string_view caps, Outcome& outcome);
    void EndCap(Outcome& outcome);
    void SaslFailed(const std::string& why, Outcome& outcome);
    void NextMechanism(Outcome& outcome);
    void OnAuthenticate(std::string_view parameter, Outcome& outcome);
    void OnSaslRefused(const IrcMessage& message, Outcome& outcome);
    bool Usable(const std::string& mechanism) const;
    void NickTaken(const IrcMessage& message, Outcome& outcome);
    std::optional<std::string> NextNick();

    RegistrationSettings settings_;
    std::string nick_;
    std::size_t nick_attempt_ = 0;
    std::set<std::string> offered_caps_;
    std::size_t cap_list_bytes_ = 0;  // of every CAP LS list so far
    std::set<std::string> enabled_caps_;
    int pending_requests_ = 0;  // CAP REQ other than sasl not yet answered
    // The mechanisms the server names (CAP LS sasl=..., 908), once it did.
    std::optional<std::set<std::string>> offered_mechanisms_;
    std::optional<StsOffer> sts_;
    bool cap_ended_ = false;
    Sasl sasl_ = Sasl::Off;
    std::size_t next_mechanism_ = 0;
    std::unique_ptr<SaslMechanism> mechanism_;
    AuthenticateReader authenticate_reader_;
    bool credentials_refused_ = false;
    bool services_absent_ = false;
    TimePoint started_{};
    TimePoint sasl_deadline_{};
    bool registered_ = false;
};

}  // namespace biocompat::bot
