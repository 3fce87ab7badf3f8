/*
 * Ties the fields of a BotOptions to CLI11 options, with help text and, where a value has a fixed
 * form or range, a check. Nothing is read here: CLI11 keeps references to the fields and writes to
 * them when app.parse runs, so the options object must live at least until then. The fields must
 * already hold their defaults on entry, because the help text shows what they contain at that
 * moment. A command-line value that fails its check ends the parse with the check's message.
 */
#include "hosts/bot/service/bot_options.h"

#include <algorithm>
#include <charconv>

#include <CLI/CLI.hpp>

#include "hosts/bot/core/plugin_bridge.h"
#include "hosts/bot/irc/sasl_mechanism.h"

namespace biocompat::bot {
namespace {

// CLI11 takes an empty string from a check as acceptance and other text as the reason for refusal,
// so the sense turns round here: true gives "", false gives the message.
std::string CheckWith(bool ok, const std::string& what) { return ok ? std::string() : what; }

}  // namespace

void AddBotOptions(CLI::App& app, BotOptions& options)
{
    // These checks keep only the parser's verdict; the field receives the text as typed. They
    // capture nothing, so the copies CLI11 holds stay usable after this function returns.
    const auto server_check = [](const std::string& value) {
        return CheckWith(ParseServer(value).has_value(), "expected HOST[:PORT] or [IPv6]:PORT");
    };
    const auto channel_check = [](const std::string& value) {
        return CheckWith(ParseChannel(value).has_value(), "expected #CHANNEL or #CHANNEL,KEY");
    };
    const auto fingerprint_check = [](const std::string& value) {
        return CheckWith(ParseFingerprint(value).has_value(), "expected 64 hexadecimal digits (SHA-256)");
    };
    const auto nick_check = [](const std::string& value) {
        // The length 12 is needed because the set ends in a NUL, at which a plain literal would be
        // cut. These characters have a meaning in IRC: a space splits parameters, CR and LF end a
        // message, "!" and "@" divide nick!user@host. So "bot" passes, while "bot!x" and an empty
        // nick are refused.
        return CheckWith(!value.empty() && value.find_first_of(std::string_view(" ,:!@*?#&\r\n\0", 12)) ==
                                               std::string::npos,
                         "not a usable nick");
    };

    app.set_version_flag("--version", std::string(BotVersion()));
    // Each --server adds to the vector, so the order given is the order kept, and the check runs
    // on each value separately. With required(), a parse that ends without a server fails.
    app.add_option(
           "--server", options.servers,
           "IRC server as HOST[:PORT]; repeat for others to try in turn (port 6697 with TLS, 6667 without)")
        ->required()
        ->check(server_check)
        ->type_name("HOST[:PORT]");
    app.add_option("--nick", options.nick, "nick to ask for")->capture_default_str()->check(nick_check);
    app.add_option("--alt-nick", options.alt_nicks, "nick to try when the first is taken; repeatable")
        ->check(nick_check);
    // The user name is one word of the USER message and stands between "!" and "@" in
    // nick!user@host, so the nick's rule serves for it too.
    app.add_option("--user", options.user, "user name (ident) sent with USER")
        ->capture_default_str()
        ->check(nick_check);
    // No nick_check here: a real name may contain spaces, as the default itself does.
    app.add_option("--realname", options.realname, "real name sent with USER")->capture_default_str();
    app.add_option("--channel", options.channels, "channel to join as CHAN[,KEY]; repeatable")
        ->check(channel_check)
        ->type_name("CHAN[,KEY]");
    // No default is captured, since the empty field is a signal: main.cpp then takes
    // DefaultPluginPath().
    app.add_option("--plugin", options.plugin,
                   "the plug-in library to load (default: the one installed with the bot)")
        ->type_name("FILE");
    // IsMember compares exactly, so "UTF-8" in capitals is refused.
    app.add_option("--encoding", options.encoding,
                   "the network's text encoding: utf-8, or cp1251 to pass the plug-in's bytes through")
        ->capture_default_str()
        ->check(CLI::IsMember({"utf-8", "cp1251"}));
    app.add_option("--locale", options.locale,
                   "read dates and write decimals with this locale's separators (default: \".\" and \",\")")
        ->type_name("NAME");
    app.add_flag("--no-tls", options.no_tls, "plain TCP instead of TLS");
    app.add_flag("--insecure", options.insecure, "TLS without any certificate check (not recommended)");
    app.add_option("--ca-file", options.ca_file, "a CA certificate (PEM) to trust besides the system's")
        ->type_name("FILE");
    app.add_option("--fingerprint", options.fingerprint,
                   "trust exactly the server certificate with this SHA-256 fingerprint")
        ->check(fingerprint_check)
        ->type_name("SHA256");
    app.add_option("--sasl-user", options.sasl_user,
                   std::string("log in with SASL as this account; the password comes from ") +
                       SaslPasswordVariable + " or --sasl-password-file");
    // Only the path is stored. SaslPassword in main.cpp checks that the file is private and reads
    // its first line, and prefers it to the environment variable.
    app.add_option("--sasl-password-file", options.sasl_password_file,
                   "file whose first line is the SASL password")
        ->type_name("FILE");
    app.add_option(
           "--sasl-mechanism", options.sasl_mechanisms,
           "SASL mechanism to use, repeatable in order of preference: SCRAM-SHA-256, PLAIN, EXTERNAL, "
           "ECDSA-NIST256P-CHALLENGE (default: ECDSA-NIST256P-CHALLENGE with --sasl-ecdsa-key, then "
           "SCRAM-SHA-256 and PLAIN with a password; the first one the server offers is used)")
        ->check([](const std::string& value) {
            // A misspelt name is refused at once rather than left in the preference list. Without
            // this option the list stays empty, which leaves the choice to the credentials given.
            return CheckWith(IsKnownSaslMechanism(value),
                             "expected SCRAM-SHA-256, PLAIN, EXTERNAL or ECDSA-NIST256P-CHALLENGE");
        })
        ->type_name("NAME");
    // With a key given, SaslPassword in main.cpp accepts a missing password; without one,
    // --sasl-user alone is an error.
    app.add_option("--sasl-ecdsa-key", options.sasl_ecdsa_key,
                   "a PEM NIST P-256 private key for SASL ECDSA-NIST256P-CHALLENGE (with --sasl-user)")
        ->type_name("FILE");
    app.add_flag("--sasl-optional", options.sasl_optional, "go on without SASL when it fails");
    app.add_flag(
        "--allow-plaintext-sasl", options.allow_plaintext_sasl,
        "allow SASL PLAIN without TLS, which sends the password in the clear: only for a loopback or "
        "otherwise trusted server");
    // This file, --client-key and --sasl-ecdsa-key all pass through CheckCredentialFiles in
    // main.cpp, which ends the start, or drops the reload, if one is not private.
    app.add_option(
           "--client-cert", options.client_cert,
           "a PEM client certificate for TLS (CertFP, SASL EXTERNAL); its key too unless --client-key")
        ->type_name("FILE");
    app.add_option("--client-key", options.client_key, "the PEM private key of --client-cert")
        ->type_name("FILE");
    app.add_option(
           "--state-dir", options.state_dir,
           "folder for what the bot keeps between runs (STS policies); default $STATE_DIRECTORY, else "
           "$XDG_STATE_HOME/biocompat, else ~/.local/state/biocompat")
        ->type_name("DIR");
    // Range includes both ends: 1 and 600 pass, 0 and 601 are refused.
    app.add_option("--connect-timeout", options.connect_timeout,
                   "seconds to wait for each address to connect and for the TLS handshake")
        ->capture_default_str()
        ->check(CLI::Range(1, 600));
    app.add_option("--flood-lines", options.flood_lines,
                   "lines a sender may send in --flood-seconds before being ignored")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    // One window serves two limits, so changing it alone shifts both rates. The defaults allow 6
    // lines per sender and 30 per channel in 10 seconds; a window of 20 with the same counts
    // halves both, to 0.3 and 1.5 lines a second.
    app.add_option("--flood-seconds", options.flood_seconds,
                   "the window of --flood-lines and --channel-flood-lines")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    app.add_option("--flood-ignore", options.flood_ignore, "seconds a sender past the flood limit is ignored")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400));
    app.add_option("--channel-flood-lines", options.channel_flood_lines,
                   "lines in a channel per --flood-seconds past which no CTCP is answered there")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    // Zero is accepted here, unlike in the flood limits above, and asks for no gap between
    // replies.
    app.add_option("--ctcp-interval", options.ctcp_interval, "seconds between CTCP replies to one sender")
        ->capture_default_str()
        ->check(CLI::Range(0, 3600));
    app.add_option("--wait-seconds", options.wait_seconds,
                   "seconds within which a request told to wait is promised its reading; one that "
                   "cannot be read within them is told the plug-in is busy")
        ->capture_default_str()
        ->check(CLI::Range(0, 3600));
    app.add_option("--reading-cooldown", options.reading_cooldown,
                   "seconds after a reading during which its sender counts as one who asks again")
        ->capture_default_str()
        ->check(CLI::Range(0, 86400));
    // main.cpp loads one plug-in copy for each reading at once, so this range ensures at least one
    // copy and bounds the memory they take at four.
    app.add_option("--readings-at-once", options.readings_at_once,
                   "copies of the plug-in loaded, each answering one request: readings that go out at once, "
                   "never two to one channel or person")
        ->capture_default_str()
        ->check(CLI::Range(1, 4));
    // The setting is on by default, so it takes a word instead of being a bare flag:
    // "--busy-notices no" turns it off. The words must be in lower case.
    app.add_option(
           "--busy-notices", options.busy_notices,
           "whether those who must wait are told so (the plug-in's busy notice): yes or no; no spends "
           "the whole budget on readings")
        ->capture_default_str()
        ->check(CLI::IsMember({"yes", "no"}));
    // Counted in minutes, unlike the waits above, which are in seconds; the upper bound of 1440 is
    // one day.
    app.add_option("--settled-minutes", options.settled_minutes,
                   "minutes in a channel shared with the bot after which a sender goes ahead of newcomers")
        ->capture_default_str()
        ->check(CLI::Range(0, 1440));
    app.add_option("--prefer-accounts", options.prefer_accounts,
                   "whether senders logged in to an account go ahead of others who wait: yes or no")
        ->capture_default_str()
        ->check(CLI::IsMember({"yes", "no"}));
    app.add_option("--send-burst", options.send_burst,
                   "lines the bot may send at once before --send-interval paces them")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    // With the defaults, ten queued lines go out as four at once and six more at one per 2000 ms,
    // so the last leaves after about 12 seconds. The lower bound of 100 holds the pace past the
    // burst to ten lines a second.
    app.add_option("--send-interval", options.send_interval,
                   "milliseconds between lines past --send-burst (PONG and QUIT never wait)")
        ->capture_default_str()
        ->check(CLI::Range(100, 60000));
    // main.cpp looks at this only for a real start; --check-config runs as root without it.
    app.add_flag("--allow-root", options.allow_root, "run even as root (not recommended)");
    // A reload does not apply a change of this flag: ReadAgain in main.cpp only logs that it takes
    // a restart.
    app.add_flag("-v,--verbose", options.verbose, "log the raw protocol too (SASL data hidden)");
}

}  // namespace biocompat::bot
