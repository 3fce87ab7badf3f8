/*
 * Takes a connection from its first lines to 001 without doing any I/O: Start, OnMessage and
 * OnTick each return an Outcome with lines to send, log text and perhaps a failure. Start comes
 * first, as it sets the time the overall timeout runs from. With a SASL user, sasl_ goes from Off
 * to Waiting (capability asked for), Authenticating (granted) and Done, and CAP END is held back
 * until then, so that the server does not finish registration early. Without one, CAP END follows
 * the capability list. After 001, messages and ticks have no effect.
 */
#include "hosts/bot/registration.h"

#include <openssl/evp.h>

namespace biocompat::bot {
namespace {

// Servers take at most 400 bytes of base64 in one AUTHENTICATE line.
constexpr std::size_t SaslChunk = 400;
// Counts the names made up after the configured alternatives have run out, not those alternatives.
constexpr std::size_t MaxNickAttempts = 30;

std::string Line(std::string_view command, std::initializer_list<std::string_view> params)
{
    return EncodeIrcLine(command, params).value_or(std::string());
}

}  // namespace

Registration::Registration(RegistrationSettings settings)
    : settings_(std::move(settings)), nick_(settings_.nick)
{
}

Registration::Outcome Registration::Start(TimePoint now)
{
    started_ = now;
    Outcome outcome;
    // CAP LS goes before NICK and USER, so a server that knows capabilities holds registration
    // open until CAP END.
    outcome.send = {"CAP LS 302", Line("NICK", {nick_}),
                    Line("USER", {settings_.user, "0", "*", settings_.realname})};
    return outcome;
}

std::vector<std::string> Registration::SaslPlainLines(const std::string& user, const std::string& password)
{
    // The zero bytes are added as characters; a "\0" literal would add nothing, since it reads as
    // an empty C string.
    const std::string plain = user + '\0' + user + '\0' + password;
    // Four characters for every three bytes begun, and one more for the zero that EVP_EncodeBlock
    // writes at the end. User "bob" with password "pw" makes 10 bytes, so 16 characters and a
    // buffer of 17; the resize below cuts the extra one off.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(length));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < encoded.size(); at += SaslChunk)
        lines.push_back("AUTHENTICATE " + encoded.substr(at, SaslChunk));
    // A full last line would leave the server waiting for more, so a "+" ends it. 300 bytes encode
    // to 400 characters, one full line and the "+"; 301 encode to 404, and the short second line
    // is end enough.
    if (encoded.size() % SaslChunk == 0) lines.push_back("AUTHENTICATE +");
    return lines;
}

void Registration::EndCap(Outcome& outcome)
{
    if (cap_ended_) return;
    cap_ended_ = true;
    outcome.send.push_back("CAP END");
}

void Registration::SaslFailed(const std::string& why, Outcome& outcome)
{
    // Set for both outcomes, so a late ACK or SASL numeric is ignored afterwards.
    sasl_ = Sasl::Done;
    if (settings_.sasl_optional) {
        outcome.log.push_back("SASL failed (" + why + "); going on without it (--sasl-optional)");
        EndCap(outcome);
    } else {
        outcome.failure = "SASL failed: " + why;
    }
}

void Registration::OnCap(const IrcMessage& message, TimePoint now, Outcome& outcome)
{
    // CAP <nick> <subcommand> [*] :<caps>
    const std::string_view sub = message.Param(1);
    if (sub == "LS") {
        // A "*" before the list announces another LS line; the count of four parameters keeps a
        // list that is itself "*" from being taken for that mark.
        const bool more = message.params.size() >= 4 && message.Param(2) == "*";
        std::string_view caps = message.params.size() >= 3 ? std::string_view(message.params.back()) : "";
        // Added up over all LS lines, so a list split into many lines meets the same limit.
        cap_list_bytes_ += caps.size();
        if (cap_list_bytes_ > MaxCapListBytes) {
            outcome.failure = "the server's capability list (CAP LS) is longer than " +
                              std::to_string(MaxCapListBytes) + " bytes; dropping the connection";
            return;
        }
        while (!caps.empty()) {
            const auto space = caps.find(' ');
            const std::string_view cap = caps.substr(0, space);
            // Only the name is kept: "sasl=PLAIN,EXTERNAL" is stored as "sasl", the form looked
            // for below.
            if (!cap.empty()) offered_caps_.emplace(cap.substr(0, cap.find('=')));
            caps.remove_prefix(space == std::string_view::npos ? caps.size() : space + 1);
            if (offered_caps_.size() > MaxOfferedCaps) {
                outcome.failure = "the server offers more than " + std::to_string(MaxOfferedCaps) +
                                  " capabilities (CAP LS); dropping the connection";
                return;
            }
        }
        // Nothing is decided before the last line of the list, as sasl may be named there. The
        // other two tests keep a repeated list from starting the exchange again.
        if (more || cap_ended_ || sasl_ != Sasl::Off) return;
        if (settings_.sasl_user.empty()) return EndCap(outcome);
        if (offered_caps_.contains("sasl")) {
            sasl_ = Sasl::Waiting;
            // This one deadline covers the whole exchange: the ACK does not renew it.
            sasl_deadline_ = now + SaslTimeout;
            outcome.send.push_back("CAP REQ :sasl");
            return;
        }
        return SaslFailed("the server does not offer SASL", outcome);
    }
    // An ACK or NAK counts only while the request is open.
    if (sasl_ != Sasl::Waiting) return;
    if (sub == "ACK") {
        sasl_ = Sasl::Authenticating;
        outcome.send.push_back("AUTHENTICATE PLAIN");
    } else if (sub == "NAK") {
        SaslFailed("the server refused the sasl capability", outcome);
    }
}

std::optional<std::string> Registration::NextNick()
{
    // With one alternative "b1" and the nick "biobot99", the tries are "b1", "biobot99_",
    // "biobot_1" and so on to "biobot_29", which is still 9 characters. After that there is no
    // name left, and NickTaken fails the connection.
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
    // Logged before nick_ changes, since the line names the refused nick.
    outcome.log.push_back("nick " + nick_ + " refused (" + message.command + "), trying " + *next);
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
        // The password goes out only after the capability was granted and the server has asked for
        // it with "+".
        if (sasl_ == Sasl::Authenticating && message.Param(0) == "+") {
            outcome.send = SaslPlainLines(settings_.sasl_user, settings_.sasl_password);
        }
    } else if (command == "903" || command == "907") {
        // 907 says that authentication is already done, so it counts as success like 903.
        if (sasl_ == Sasl::Authenticating) {
            sasl_ = Sasl::Done;
            outcome.log.push_back("SASL authentication succeeded");
            EndCap(outcome);
        }
    } else if (command == "904" || command == "905" || command == "906" || command == "902") {
        if (sasl_ == Sasl::Authenticating) {
            const std::string text(message.params.empty() ? std::string_view() : message.params.back());
            SaslFailed(command + " " + text, outcome);
        }
    } else if (command == "433" || command == "432" || command == "437") {
        NickTaken(message, outcome);
    } else if (command == "421" && message.Param(1) == "CAP") {
        // Without a SASL user an unknown CAP needs no answer: NICK and USER have been sent
        // already, and such a server waits for no CAP END.
        if (!settings_.sasl_user.empty() && sasl_ == Sasl::Off)
            SaslFailed("the server knows no CAP", outcome);
    } else if (command == "001") {
        registered_ = true;
        outcome.registered = true;
        // The server's own form of the nick wins, as it may have shortened the one asked for.
        if (!message.Param(0).empty()) nick_ = message.Param(0);
        // registered and failure are then both set, so a caller cannot take registered alone for
        // success.
        if (!settings_.sasl_user.empty() && sasl_ != Sasl::Done && !settings_.sasl_optional)
            outcome.failure = "SASL failed: the server registered us without it";
    }
    return outcome;
}

Registration::Outcome Registration::OnTick(TimePoint now)
{
    Outcome outcome;
    if (registered_) return outcome;
    if ((sasl_ == Sasl::Waiting || sasl_ == Sasl::Authenticating) && now >= sasl_deadline_) {
        SaslFailed("no answer within 15 s", outcome);
        // With SASL optional there is no failure here, and the overall limit below is still
        // checked in the same tick.
        if (outcome.failure) return outcome;
    }
    if (now - started_ >= RegistrationTimeout) outcome.failure = "not registered within 60 s";
    return outcome;
}

}  // namespace biocompat::bot
