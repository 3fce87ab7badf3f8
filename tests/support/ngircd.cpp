/*
 * Builds an ngIRCd configuration as text, writes it to a file and runs the server on it as a child
 * process. The constructor picks ports, starts the server and then checks its log to see that it
 * really got them, trying up to three times. Start and Stop can then be used in turn on the same
 * ports, file and log, and starts_ tells how many ready messages that log has to hold.
 */
#include "ngircd.h"

#include <signal.h>

#include <stdexcept>

#include "loopback.h"
#include "scratch.h"

namespace biocompat::testing {

NgircdConfig& NgircdConfig::WithoutPenalty() { return Limit("MaxPenaltyTime", "0"); }

// Appends without looking for an earlier entry of the same name, so setting MaxNickLength leaves
// the default line in the file too, ahead of the new one.
NgircdConfig& NgircdConfig::Limit(std::string name, std::string value)
{
    limits.emplace_back(std::move(name), std::move(value));
    return *this;
}

NgircdConfig& NgircdConfig::WithTls(std::filesystem::path cert, std::filesystem::path key,
                                    std::filesystem::path dh)
{
    tls_cert = std::move(cert);
    tls_key = std::move(key);
    tls_dh = std::move(dh);
    return *this;
}

NgircdConfig& NgircdConfig::WithOperator(std::string name, std::string password)
{
    operator_name = std::move(name);
    operator_password = std::move(password);
    return *this;
}

std::string NgircdConfig::Text(std::uint16_t port, std::uint16_t tls_port) const
{
    std::string text = "[Global]\n\tName = " + name + "\n\tInfo = " + info +
                       "\n\tListen = 127.0.0.1\n\tPorts = " + std::to_string(port) + "\n\tMotdPhrase = \"" +
                       motd + "\"\n[Limits]\n\tMaxConnectionsIP = 0\n";
    for (const auto& [limit, value] : limits) text += "\t" + limit + " = " + value + "\n";
    text += "[Options]\n\tDNS = no\n\tIdent = no\n\tPAM = no\n";
    if (!tls_cert.empty()) {
        text += "[SSL]\n\tCertFile = " + tls_cert.string() + "\n\tKeyFile = " + tls_key.string() +
                "\n\tPorts = " + std::to_string(tls_port) + "\n";
        if (!tls_dh.empty()) text += "\tDHFile = " + tls_dh.string() + "\n";
    }
    if (!operator_name.empty())
        text += "[Operator]\n\tName = " + operator_name + "\n\tPassword = " + operator_password + "\n";
    return text;
}

Ngircd::Ngircd(const std::filesystem::path& dir, NgircdConfig config)
{
    // Shared by all the objects in the test program, so several servers can use one directory:
    // ngircd1.conf, ngircd2.conf and so on.
    static int count = 0;
    ++count;
    config_ = dir / ("ngircd" + std::to_string(count) + ".conf");
    for (int attempt = 1;; ++attempt) {
        // Each attempt has a log of its own, so the checks below do not see messages of an earlier
        // one; the count of starts begins again with it.
        log_ = dir / ("ngircd" + std::to_string(count) + "-" + std::to_string(attempt) + ".log");
        starts_ = 0;
        port_ = FreePort();
        tls_port_ = config.tls_cert.empty() ? 0 : FreePort();
        const std::string text = config.Text(port_, tls_port_);
        // ngIRCd reads its configuration before it gives up root.
        if (config.operator_password.empty())
            WriteFile(config_, text);
        else
            WritePrivateFile(config_, text);
        try {
            Start();
            const std::string log = ReadFile(log_);
            // The space after the port keeps a shorter number from matching a longer one: 1024 is
            // not found in "10240 ".
            const auto listening = [&](std::uint16_t port) {
                return log.find("Now listening on [127.0.0.1]:" + std::to_string(port) + " ") !=
                       std::string::npos;
            };
            // A connection alone does not prove the port is ngIRCd's, as another program may have
            // taken it and answered. The log has to name each port.
            if (listening(port_) && (tls_port_ == 0 || listening(tls_port_))) return;
            // Caught just below and thrown on from there, as this is the third attempt.
            if (attempt == 3) throw std::runtime_error("ngircd could not listen: " + log);
        } catch (const std::runtime_error&) {
            if (attempt == 3) throw;
        }
        // Ends a server that runs without all its ports before new ones are picked.
        Stop();
    }
}

Ngircd::~Ngircd() { Stop(); }

// Call Stop before starting again: the new process is spawned before the assignment destroys the
// old one, which would still hold the ports.
Clock::time_point Ngircd::Start()
{
    ++starts_;
    process_ =
        std::make_unique<Process>(std::vector<std::string>{"ngircd", "-n", "-f", config_.string()}, log_);
    // Taking connections once it has opened its first port; ready, after all
    // of them, once it says so (the log grows with every start).
    const auto accepted = FirstAccepted(port_, *process_, 20s);
    // The second start waits for a second " ready.", as the first one's is still in the log.
    if (!accepted || !process_->WaitForLog(" ready.", 20s, starts_))
        throw std::runtime_error("ngircd did not start: " + ReadFile(log_));
    started_at_ = *accepted;
    return started_at_;
}

void Ngircd::Stop()
{
    if (!process_) return;
    process_->Stop(10s);
    process_.reset();
}

}  // namespace biocompat::testing
