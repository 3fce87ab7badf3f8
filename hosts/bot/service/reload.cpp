/*
 * Builds a reload plan by copying the running settings, overwriting in that copy the parts that
 * can change on a live connection, and listing by label the differences found in a fixed set of
 * others. The helpers compare field by field. Nothing is applied here: the caller receives the
 * merged settings together with the labels.
 */
#include "hosts/bot/service/reload.h"

#include <algorithm>

namespace biocompat::bot {
namespace {

bool SameServers(const std::vector<ServerAddress>& a, const std::vector<ServerAddress>& b)
{
    // The four-iterator form gives false for lists of different length instead of reading past the
    // shorter one. Order counts too: the same two servers swapped are a change.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.host == y.host && x.port == y.port; });
}

bool SameTls(const TlsSettings& a, const TlsSettings& b)
{
    return a.enabled == b.enabled && a.insecure == b.insecure && a.ca_file == b.ca_file &&
           a.fingerprint == b.fingerprint && a.client_cert == b.client_cert && a.client_key == b.client_key;
}

bool SameSasl(const RegistrationSettings& a, const RegistrationSettings& b)
{
    return a.sasl.user == b.sasl.user && a.sasl.password == b.sasl.password &&
           a.sasl.ecdsa_key_pem == b.sasl.ecdsa_key_pem && a.sasl_mechanisms == b.sasl_mechanisms &&
           a.sasl_optional == b.sasl_optional && a.allow_plaintext_sasl == b.allow_plaintext_sasl;
}

}  // namespace

ReloadPlan PlanReload(const BotSettings& running, const BotSettings& read)
{
    ReloadPlan plan{running, {}};
    plan.settings.session.channels = read.session.channels;
    plan.settings.session.flood = read.session.flood;

    const RegistrationSettings& was = running.session.registration;
    const RegistrationSettings& now = read.session.registration;
    // A difference adds a label but leaves plan.settings alone, so a new nick and a new SASL
    // password end as the two labels "nick" and "SASL".
    const auto note = [&](bool same, const char* what) {
        if (!same) plan.need_restart.emplace_back(what);
    };
    note(SameServers(running.servers, read.servers), "server");
    note(was.nick == now.nick && was.alt_nicks == now.alt_nicks, "nick");
    note(was.user == now.user && was.realname == now.realname, "user and realname");
    note(SameTls(running.tls, read.tls), "TLS");
    note(SameSasl(was, now), "SASL");
    note(running.session.encoding == read.session.encoding, "encoding");
    note(running.connect_timeout == read.connect_timeout, "connect_timeout");
    note(running.state_dir == read.state_dir, "state_dir");
    return plan;
}

}  // namespace biocompat::bot
