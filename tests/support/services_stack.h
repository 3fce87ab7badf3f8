// A small real network for the bot's SASL tests: a local InspIRCd 3 with a
// plain and a TLS client port, linked to Atheme's services, on free
// loopback ports, with accounts the test registers through NickServ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bot_harness.h"

namespace biocompat::bot::testing {

class ServicesStack {
public:
    // Starts both and waits until the services have linked. account_signals:
    // the server also offers account-notify, extended-join and account-tag.
    ServicesStack(const TempDir& dir, const Certificates& certificates, bool account_signals = false);
    ~ServicesStack();
    ServicesStack(const ServicesStack&) = delete;
    ServicesStack& operator=(const ServicesStack&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint16_t tls_port() const { return tls_port_; }
    // The mechanisms the services announce, as the server's CAP LS lists them.
    std::string Mechanisms() const;

    // Registers account (as a nick) with password; then, when given, adds a
    // certificate fingerprint (colon hex) and an ECDSA public key (base64).
    void RegisterAccount(const std::string& account, const std::string& password,
                         const std::string& fingerprint = {}, const std::string& ecdsa_public_key = {});

    // Stops the services (the server goes on without them), and starts them
    // again, returning once they have linked.
    void StopServices();
    void StartServices();

private:
    std::uint16_t port_, tls_port_, link_port_;
    std::filesystem::path dir_;
    int services_starts_ = 0;
    std::unique_ptr<Process> inspircd_;
    std::unique_ptr<Process> atheme_;
};

}  // namespace biocompat::bot::testing
