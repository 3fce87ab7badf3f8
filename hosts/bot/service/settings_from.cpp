/*
 * Turns parsed options and separately supplied SASL secrets into one BotSettings, throwing
 * std::runtime_error at the first combination it refuses. SettingsFrom fills in TLS, then servers
 * and channels, then registration, limits and the state folder. Midway, once the credentials are
 * stored, it calls SaslMechanisms, which decides what to try and whether that may go without TLS.
 * The result is returned by value, so a throw leaves the caller with nothing half filled.
 */
#include "hosts/bot/service/settings_from.h"

#include <algorithm>
#include <stdexcept>

#include "hosts/bot/irc/sasl_mechanism.h"
#include "hosts/bot/policy/sts_policy.h"

namespace biocompat::bot {

namespace {

// The mechanisms to try, in order, and whether the credentials they need are there.
std::vector<std::string> SaslMechanisms(const BotOptions& options, const SaslCredentials& credentials)
{
    std::vector<std::string> wanted = options.sasl_mechanisms;
    // Without an explicit list the credentials decide: a key and a password give ECDSA,
    // SCRAM-SHA-256, PLAIN in that order, a password alone gives the last two, and neither gives
    // an empty list.
    if (wanted.empty()) {
        if (!credentials.ecdsa_key_pem.empty()) wanted.emplace_back(SaslEcdsa);
        if (!credentials.password.empty())
            wanted.insert(wanted.end(), {std::string(SaslScramSha256), std::string(SaslPlain)});
    }
    std::vector<std::string> mechanisms;
    for (const std::string& name : wanted) {
        // A repeated name keeps its first place, so PLAIN, EXTERNAL, PLAIN is tried as PLAIN,
        // EXTERNAL.
        if (std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end()) continue;
        // Derived mechanisms pass through the same checks as listed ones, so a password given
        // without a user throws even when no mechanism was named.
        const bool needs_password = name == SaslPlain || name == SaslScramSha256;
        if (needs_password && (credentials.user.empty() || credentials.password.empty()))
            throw std::runtime_error("--sasl-mechanism " + name + " needs --sasl-user and a password");
        if (name == SaslEcdsa && (credentials.user.empty() || credentials.ecdsa_key_pem.empty()))
            throw std::runtime_error("--sasl-mechanism " + name + " needs --sasl-user and --sasl-ecdsa-key");
        if (name == SaslExternal && (options.client_cert.empty() || options.no_tls))
            throw std::runtime_error("--sasl-mechanism EXTERNAL needs TLS and --client-cert");
        mechanisms.push_back(name);
    }
    // Judged over the finished list, not just its first entry: a mechanism further down may still
    // be the one that gets used.
    const bool replayable = std::any_of(mechanisms.begin(), mechanisms.end(),
                                        [](const std::string& name) { return SendsReplayableSecret(name); });
    if (options.no_tls && replayable && !options.allow_plaintext_sasl)
        throw std::runtime_error(
            "--no-tls with SASL PLAIN would send the password in the clear: give --allow-plaintext-sasl for "
            "a "
            "loopback or otherwise trusted server, or --sasl-mechanism SCRAM-SHA-256 alone (no password in "
            "the "
            "clear, though an eavesdropper could try to guess it offline)");
    return mechanisms;
}

}  // namespace

BotSettings SettingsFrom(const BotOptions& options, const std::string& sasl_password,
                         const std::string& ecdsa_key_pem)
{
    BotSettings settings;
    settings.tls.enabled = !options.no_tls;
    settings.tls.insecure = options.insecure;
    settings.tls.ca_file = options.ca_file;
    settings.tls.client_cert = options.client_cert;
    settings.tls.client_key = options.client_key;
    // The reverse is accepted: a certificate without a separate key raises no error here.
    if (!options.client_key.empty() && options.client_cert.empty())
        throw std::runtime_error("--client-key needs --client-cert");
    if (!options.fingerprint.empty()) settings.tls.fingerprint = ParseFingerprint(options.fingerprint);
    // With --no-tls, --ca-file, --fingerprint, --insecure and --client-cert
    // still serve: they apply once a server's STS policy upgrades to TLS.
    if (options.insecure && (!options.ca_file.empty() || !options.fingerprint.empty()))
        throw std::runtime_error("--insecure turns off the checks that --ca-file and --fingerprint ask for");
    for (const std::string& text : options.servers) {
        auto server = ParseServer(text);
        if (!server) throw std::runtime_error("--server " + text + ": expected HOST[:PORT]");
        // Port 0 stands for "not given" and becomes 6667 with --no-tls, otherwise 6697. Any other
        // port is kept as it was parsed.
        if (server->port == 0) server->port = options.no_tls ? 6667 : 6697;
        settings.servers.push_back(*server);
    }
    if (settings.servers.empty()) throw std::runtime_error("--server is required");
    for (const std::string& text : options.channels) {
        const auto channel = ParseChannel(text);
        if (!channel) throw std::runtime_error("--channel " + text + ": expected #CHANNEL or #CHANNEL,KEY");
        settings.session.channels.push_back(*channel);
    }
    // Any value other than "cp1251" ends as UTF-8, without an error.
    settings.session.encoding = options.encoding == "cp1251" ? Encoding::Cp1251 : Encoding::Utf8;
    RegistrationSettings& registration = settings.session.registration;
    registration.nick = options.nick;
    registration.alt_nicks = options.alt_nicks;
    registration.user = options.user;
    registration.realname = options.realname.empty() ? options.nick : options.realname;
    // Must come before the next statement, which passes registration.sasl to SaslMechanisms; with
    // empty credentials there, the password mechanisms would be refused.
    registration.sasl = {options.sasl_user, sasl_password, ecdsa_key_pem};
    registration.sasl_mechanisms = SaslMechanisms(options, registration.sasl);
    registration.sasl_optional = options.sasl_optional;
    registration.allow_plaintext_sasl = options.allow_plaintext_sasl;
    settings.connect_timeout = seconds(options.connect_timeout);
    FloodSettings& flood = settings.session.flood;
    flood.lines = options.flood_lines;
    flood.window = seconds(options.flood_seconds);
    flood.ignore = seconds(options.flood_ignore);
    flood.channel_lines = options.channel_flood_lines;
    flood.ctcp_interval = seconds(options.ctcp_interval);
    settings.session.output.burst = options.send_burst;
    settings.session.output.interval = milliseconds(options.send_interval);
    settings.fair.wait = seconds(options.wait_seconds);
    settings.fair.reading_cooldown = seconds(options.reading_cooldown);
    settings.session.settled = std::chrono::minutes(options.settled_minutes);
    settings.readings_at_once = options.readings_at_once;
    // Just the exact text "yes" turns this on; the same holds for prefer_accounts below.
    settings.busy_notices = options.busy_notices == "yes";
    settings.fair.prefer_accounts = options.prefer_accounts == "yes";
    // Can be an empty path when neither the option nor the environment names a folder.
    settings.state_dir = StateDirectory(options.state_dir);
    return settings;
}

}  // namespace biocompat::bot
