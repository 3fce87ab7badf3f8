// Registering with the server: CAP LS 302, SASL PLAIN when asked for, CAP
// END, NICK and USER; another nick while the one asked for is taken; done at
// 001. Knows nothing of sockets: it reads parsed lines and the time, and
// says what to send.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/bot/bot_clock.h"
#include "hosts/bot/irc_message.h"

namespace biocompat::bot {

struct RegistrationSettings {
    std::string nick;
    std::vector<std::string> alt_nicks;
    std::string user;
    std::string realname;
    std::string sasl_user;      // empty: no SASL
    std::string sasl_password;  // never logged
    bool sasl_optional = false;
};

inline constexpr Duration SaslTimeout = seconds(15);
// What a server's CAP LS reply, continuation lines and all, may hold: real
// servers offer a few dozen capabilities in a few kilobytes. A server that
// sends more is dropped rather than kept in memory.
inline constexpr std::size_t MaxOfferedCaps = 256;
inline constexpr std::size_t MaxCapListBytes = 16 * 1024;
inline constexpr Duration RegistrationTimeout = seconds(60);

class Registration {
public:
    struct Outcome {
        std::vector<std::string> send;
        std::vector<std::string> log;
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

    // The PLAIN message for SASL, base64 and cut into AUTHENTICATE lines.
    static std::vector<std::string> SaslPlainLines(const std::string& user, const std::string& password);

private:
    enum class Sasl { Off, Waiting, Authenticating, Done };

    void OnCap(const IrcMessage& message, TimePoint now, Outcome& outcome);
    void EndCap(Outcome& outcome);
    void SaslFailed(const std::string& why, Outcome& outcome);
    void NickTaken(const IrcMessage& message, Outcome& outcome);
    std::optional<std::string> NextNick();

    RegistrationSettings settings_;
    std::string nick_;
    std::size_t nick_attempt_ = 0;
    std::set<std::string> offered_caps_;
    std::size_t cap_list_bytes_ = 0;  // of every CAP LS list so far
    bool cap_ended_ = false;
    Sasl sasl_ = Sasl::Off;
    TimePoint started_{};
    TimePoint sasl_deadline_{};
    bool registered_ = false;
};

}  // namespace biocompat::bot
