/*
 * Drives one connection from its first line to 001 as a state machine that returns lines to send,
 * log lines and perhaps a failure, and does no input or output itself. Start must come first,
 * since it sets the time OnTick measures from; after that OnMessage and OnTick move sasl_ from Off
 * through Waiting and Authenticating to Done. Capability negotiation stays open until EndCap,
 * which waits for SASL when it is wanted. A set failure means the caller must close the
 * connection, and once registered_ is true both handlers return empty outcomes.
 */
#include "hosts/bot/irc/registration.h"
#include "hosts/bot/irc/failure_hints.h"

#include <charconv>

namespace biocompat::bot {
namespace {

// Counts the made-up nicks only; the operator's alternatives come before them and are not limited
// by it.
constexpr std::size_t MaxNickAttempts = 30;

std::string Line(std::string_view command, std::initializer_list<std::string_view> params)
{
    return EncodeIrcLine(command, params).value_or(std::string());
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Empty items are dropped and duplicates merge: "PLAIN,,EXTERNAL," gives two names. Without a
// further comma, substr takes the whole rest and the text is then emptied, which ends the loop.
std::set<std::string> CommaList(std::string_view text)
{
    std::set<std::string> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        if (comma != 0) items.emplace(text.substr(0, comma));
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return items;
}

std::set<std::string> SpaceList(std::string_view text)
{
    std::set<std::string> items;
    while (!text.empty()) {
        const auto space = text.find(' ');
        if (space != 0) items.emplace(text.substr(0, space));
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    }
    return items;
}

}  // namespace

// "port=6697,duration=300" fills both fields. One bad port or duration voids the whole offer,
// unknown keys are skipped, and an empty value gives an offer with neither field set.
std::optional<StsOffer> ParseStsOffer(std::string_view value)
{
    StsOffer offer;
    while (!value.empty()) {
        const auto comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) continue;  // keys without a value are for others
        const std::string_view key = item.substr(0, equals);
        const std::string_view text = item.substr(equals + 1);
        long long number = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars stops at the first character it can't use, so the end is checked too: "6697x"
        // would otherwise pass as 6697. An overflowing number fails through the error code.
        const bool whole =
            !text.empty() && error == std::errc() && end == text.data() + text.size() && number >= 0;
        if (key == "port") {
            if (!whole || number < 1 || number > 65535) return std::nullopt;
            offer.port = static_cast<std::uint16_t>(number);
        } else if (key == "duration") {
            if (!whole) return std::nullopt;
            offer.duration = number;
        }
    }
    return offer;
}

// nick_ is read from settings_, not from the moved-from parameter, so settings_ must stay declared
// before nick_ in the class.
Registration::Registration(RegistrationSettings settings)
    : settings_(std::move(settings)), nick_(settings_.nick)
{
}

Registration::Outcome Registration::Start(TimePoint now)
{
    started_ = now;
    Outcome outcome;
    // CAP LS goes first because it makes a server that knows CAP hold registration open until CAP
    // END, although NICK and USER are already sent.
    outcome.send = {"CAP LS 302", Line("NICK", {nick_}),
                    Line("USER", {settings_.user, "0", "*", settings_.realname})};
    return outcome;
}

void Registration::EndCap(Outcome& outcome)
{
    // Several paths end the negotiation, some after it has ended, such as a late ACK once SASL is
    // over; the flag keeps CAP END to one per connection.
    if (cap_ended_) return;
    cap_ended_ = true;
    outcome.send.emplace_back("CAP END");
}

void Registration::SaslFailed(const std::string& why, Outcome& outcome)
{
    // Done is set before anything else, so that SASL replies still on their way are ignored by the
    // state checks in OnMessage and OnTick.
    sasl_ = Sasl::Done;
    mechanism_.reset();
    if (settings_.sasl_optional) {
        outcome.log.push_back(
            {LogLevel::Warning, "SASL failed (" + why + "); going on without it (--sasl-optional)"});
        EndCap(outcome);
    } else {
        outcome.failure = SaslFailure(why);
        // A parting word before the connection closes (RFC 2812 3.1.7).
        outcome.send.emplace_back("QUIT :SASL failed");
    }
}

// A mechanism we may use on this connection with what the server offers.
bool Registration::Usable(const std::string& mechanism) const
{
    if (SendsReplayableSecret(mechanism) && !settings_.tls && !settings_.allow_plaintext_sasl) return false;
    // No set means the server has not named its mechanisms, and each may be tried; an empty set
    // means it named none, and nothing is usable.
    return !offered_mechanisms_ || offered_mechanisms_->contains(mechanism);
}

// The index only grows, so each mechanism is tried at most once. With EXTERNAL, SCRAM-SHA-256 and
// PLAIN wanted over TLS and only PLAIN offered, the index skips 0 and 1, PLAIN is sent and the
// index becomes 3; a 904 then finds the list used up and SASL fails.
void Registration::NextMechanism(Outcome& outcome)
{
    const auto& wanted = settings_.sasl_mechanisms;
    while (next_mechanism_ < wanted.size() && !Usable(wanted[next_mechanism_])) ++next_mechanism_;
    if (next_mechanism_ == wanted.size()) {
        // Still set from the refusal that led here, as no new mechanism has started; this picks
        // the message about the password over the one about mechanisms.
        if (credentials_refused_)
            return SaslFailed("the server refused the account or its password (904)", outcome);
        std::string offered;
        if (offered_mechanisms_)
            offered =
                Joined(std::vector<std::string>(offered_mechanisms_->begin(), offered_mechanisms_->end()));
        std::string why = "the server offers " + (offered.empty() ? std::string("no mechanism") : offered) +
                          ", none of " + Joined(wanted);
        if (!settings_.tls && !settings_.allow_plaintext_sasl)
            why += " (PLAIN needs TLS or --allow-plaintext-sasl)";
        return SaslFailed(why, outcome);
    }
    const std::string& name = wanted[next_mechanism_++];
    mechanism_ = MakeSaslMechanism(name, settings_.sasl);
    // The flag speaks of the last mechanism tried, so a new attempt clears the refusal of the one
    // before.
    credentials_refused_ = false;
    outcome.send.push_back("AUTHENTICATE " + name);
}

void Registration::OnAuthenticate(std::string_view parameter, Outcome& outcome)
{
    if (sasl_ != Sasl::Authenticating || !mechanism_) return;
    // A reply may come in several pieces. Until the reader has a whole message or an error, both
    // fields are empty and the function returns without sending.
    const auto piece = authenticate_reader_.Add(parameter);
    std::optional<std::string> error = piece.error;
    if (piece.message) {
        SaslStep step = mechanism_->Answer(*piece.message);
        if (!step.error) {
            for (std::string& line : AuthenticateLines(step.response))
                outcome.send.push_back(std::move(line));
            return;
        }
        error = step.error;
    }
    if (!error) return;
    outcome.send.emplace_back("AUTHENTICATE *");  // abort the exchange
    // An error of our own ends SASL altogether; the next mechanism is tried only after a 904.
    SaslFailed(*error, outcome);
}

void Registration::OnSaslRefused(const IrcMessage& message, Outcome& outcome)
{
    const std::string text(message.params.empty() ? std::string_view() : message.params.back());
    const std::string name(mechanism_ ? mechanism_->name() : std::string_view());
    // We abort only on an error of our own, after which nothing is read: an
    // abort the server sends means no one took up the exchange.
    if (message.command == "906") services_absent_ = true;
    if (message.command != "904") return SaslFailed(message.command + " " + text, outcome);
    // After a 908 that does not name it, the mechanism was the problem, not the password.
    credentials_refused_ = !offered_mechanisms_ || offered_mechanisms_->contains(name);
    outcome.log.push_back(
        {LogLevel::Warning, "SASL " + name + " refused (" + message.command + " " + text + ")"});
    NextMechanism(outcome);
}

bool Registration::OnCapList(std::string_view caps, Outcome& outcome)
{
    // The sum runs over all the lists of the connection, so splitting a long one over many lines
    // does not get round the limit. It is checked before parsing; exactly 16384 bytes still pass.
    cap_list_bytes_ += caps.size();
    if (cap_list_bytes_ > MaxCapListBytes) {
        outcome.failure = "the server's capability list (CAP LS) is longer than " +
                          std::to_string(MaxCapListBytes) + " bytes; dropping the connection";
        return false;
    }
    while (!caps.empty()) {
        const auto space = caps.find(' ');
        const std::string_view cap = caps.substr(0, space);
        caps.remove_prefix(space == std::string_view::npos ? caps.size() : space + 1);
        if (cap.empty()) continue;
        // Only the first "=" splits: "sts=port=6697" gives the name "sts" and the value
        // "port=6697".
        const auto equals = cap.find('=');
        const std::string_view name = cap.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? "" : cap.substr(equals + 1);
        offered_caps_.emplace(name);
        // The set merges repeated names, so it takes a 257th different one to fail.
        if (offered_caps_.size() > MaxOfferedCaps) {
            outcome.failure = "the server offers more than " + std::to_string(MaxOfferedCaps) +
                              " capabilities (CAP LS); dropping the connection";
            return false;
        }
        // A bare "sasl" leaves the mechanisms unknown, which lets Usable accept any we may send on
        // this connection.
        if (name == "sasl" && !value.empty()) offered_mechanisms_ = CommaList(value);
        if (name == "sts") sts_ = ParseStsOffer(value);
    }
    return true;
}

void Registration::OnCap(const IrcMessage& message, TimePoint now, Outcome& outcome)
{
    // CAP <nick> <subcommand> [*] :<caps>
    const std::string_view sub = message.Param(1);
    if (sub == "LS") {
        const bool more = message.params.size() >= 4 && message.Param(2) == "*";
        if (!OnCapList(message.params.size() >= 3 ? std::string_view(message.params.back()) : "", outcome))
            return;
        // Decisions wait for the last line of the list, as "sasl" or "sts" may come in any of
        // them. The other two checks keep a repeated list from starting SASL again.
        if (more || cap_ended_ || sasl_ != Sasl::Off) return;
        if (const auto port = sts_upgrade_port()) {
            // Nothing more in the clear: the next connection is the one with TLS.
            outcome.failure = "the server asks for TLS on port " + std::to_string(*port) + " (STS)";
            return;
        }
        // Who is logged in to an account: the fair share puts them first.
        std::string trust;
        for (const char* cap : {"account-tag", "extended-join", "account-notify"})
            if (offered_caps_.contains(cap)) trust += (trust.empty() ? "" : " ") + std::string(cap);
        if (!trust.empty()) {
            // One request line counts once, however many capabilities it names, because one ACK or
            // NAK answers it. sasl is asked for separately, so that a refusal of one request
            // leaves the other alone.
            ++pending_requests_;
            outcome.send.push_back("CAP REQ :" + trust);
        }
        if (settings_.sasl_mechanisms.empty()) {
            // With a request still open, its answer sends CAP END instead.
            if (pending_requests_ == 0) EndCap(outcome);
            return;
        }
        if (offered_caps_.contains("sasl")) {
            sasl_ = Sasl::Waiting;
            // One deadline covers the whole of SASL: it is not renewed when a further mechanism is
            // tried.
            sasl_deadline_ = now + SaslTimeout;
            outcome.send.emplace_back("CAP REQ :sasl");
            return;
        }
        services_absent_ = true;
        return SaslFailed("the server does not offer SASL", outcome);
    }
    if (sub != "ACK" && sub != "NAK") return;
    const std::set<std::string> answered = SpaceList(message.params.empty() ? "" : message.params.back());
    if (!answered.contains("sasl")) {
        if (pending_requests_ == 0) return;
        --pending_requests_;
        // Answers naming sasl take the path below, so cap_enabled("sasl") stays false even after
        // its ACK.
        if (sub == "ACK") enabled_caps_.insert(answered.begin(), answered.end());
        // While SASL is waiting or under way, its own success or failure ends the negotiation.
        if (pending_requests_ == 0 && (sasl_ == Sasl::Off || sasl_ == Sasl::Done)) EndCap(outcome);
        return;
    }
    if (sasl_ != Sasl::Waiting) return;
    if (sub == "ACK") {
        // Set before the call: NextMechanism may fail at once and set Done, which the other order
        // would overwrite.
        sasl_ = Sasl::Authenticating;
        NextMechanism(outcome);
    } else if (sub == "NAK") {
        services_absent_ = true;
        SaslFailed("the server refused the sasl capability", outcome);
    }
}

// For the nick "gamebot" with one alternative, the calls give the alternative, "gamebot_",
// "gamebo_1" and so on to "gamebo_29", then nothing. The longest numbered form has 6 + 1 + 2 = 9
// characters.
std::optional<std::string> Registration::NextNick()
{
    const std::size_t attempt = nick_attempt_++;
    if (attempt < settings_.alt_nicks.size()) return settings_.alt_nicks[attempt];
    const std::size_t fallback = attempt - settings_.alt_nicks.size();
    if (fallback >= MaxNickAttempts) return std::nullopt;
    if (fallback == 0) return settings_.nick + "_";
    // Servers limit nick length (ngIRCd to 9 by default): a short stem and a number.
    return settings_.nick.substr(0, 6) + "_" + std::to_string(fallback);
}

void Registration::NickTaken(const IrcMessage& message, Outcome& outcome)
{
    const auto next = NextNick();
    if (!next) {
        outcome.failure = "no nick could be had (last refused: " + nick_ + ")";
        return;
    }
    // Logged before nick_ changes, since the line names the refused nick. The kind lets
    // Log::Forward count repeats instead of writing each one.
    outcome.log.push_back({LogLevel::Info,
                           "nick " + nick_ + " refused (" + message.command + "), trying " + *next,
                           "nick refused"});
    nick_ = *next;
    outcome.send.push_back(Line("NICK", {nick_}));
}

Registration::Outcome Registration::OnMessage(const IrcMessage& message, TimePoint now)
{
    Outcome outcome;
    const std::string& command = message.command;
    if (registered_) return outcome;
    if (command == "CAP") {
        OnCap(message, now, outcome);
    } else if (command == "AUTHENTICATE") {
        OnAuthenticate(message.Param(0), outcome);
    } else if (command == "903" || command == "907") {
        // 907 says we are already authenticated and counts as success. Even then the mechanism has
        // its say: a problem it reports turns the server's success into a failure.
        if (sasl_ == Sasl::Authenticating && mechanism_) {
            if (const auto problem = mechanism_->SuccessProblem()) {
                SaslFailed(*problem, outcome);
            } else {
                outcome.log.push_back({LogLevel::Info, "SASL authentication succeeded (" +
                                                           std::string(mechanism_->name()) + ")"});
                sasl_ = Sasl::Done;
                mechanism_.reset();
                EndCap(outcome);
            }
        }
    } else if (command == "908") {
        // RPL_SASLMECHS: what the server takes, before its 904.
        if (sasl_ == Sasl::Authenticating) {
            // "908 nick  :are available SASL mechanisms" parses with the
            // text as the second parameter: then it names none.
            offered_mechanisms_ =
                message.params.size() >= 3 ? CommaList(message.Param(1)) : std::set<std::string>();
            if (offered_mechanisms_->empty()) services_absent_ = true;  // no one to take any
        }
    } else if (command == "904" || command == "905" || command == "906" || command == "902") {
        if (sasl_ == Sasl::Authenticating) OnSaslRefused(message, outcome);
    } else if (command == "433" || command == "432" || command == "437") {
        NickTaken(message, outcome);
    } else if (command == "421" && message.Param(1) == "CAP") {
        // Without SASL an unknown CAP does no harm, as NICK and USER are already sent.
        if (!settings_.sasl_mechanisms.empty() && sasl_ == Sasl::Off)
            SaslFailed("the server knows no CAP", outcome);
    } else if (command == "001") {
        registered_ = true;
        outcome.registered = true;
        // The server's word on our nick replaces the one we asked for.
        if (!message.Param(0).empty()) nick_ = message.Param(0);
        // registered and failure can both be set in this outcome, so a caller must look at failure
        // too.
        if (!settings_.sasl_mechanisms.empty() && sasl_ != Sasl::Done && !settings_.sasl_optional)
            SaslFailed("the server registered us without it", outcome);
    }
    return outcome;
}

Registration::Outcome Registration::OnTick(TimePoint now)
{
    Outcome outcome;
    if (registered_) return outcome;
    // The message texts here repeat SaslTimeout and RegistrationTimeout as plain numbers; change
    // them together.
    if ((sasl_ == Sasl::Waiting || sasl_ == Sasl::Authenticating) && now >= sasl_deadline_) {
        SaslFailed("no answer within 15 s", outcome);
        // Returns so that the registration time-out can't overwrite the SASL reason. With SASL
        // optional there is no failure, and the 60 s limit is still checked.
        if (outcome.failure) return outcome;
    }
    if (now - started_ >= RegistrationTimeout) outcome.failure = "not registered within 60 s";
    return outcome;
}

}  // namespace biocompat::bot
