// A local ngIRCd for the tests and the benches: its configuration, and the
// server started on free loopback ports that it keeps across restarts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "line_reader.h"
#include "process.h"
#include "scratch.h"

namespace biocompat::testing {

struct NgircdConfig {
    std::string name = "irc.test";
    std::string info = "biocompat test server";
    std::string motd = "test";
    // [Limits] beyond MaxConnectionsIP = 0 (any number of clients from
    // loopback), in order.
    std::vector<std::pair<std::string, std::string>> limits = {{"MaxNickLength", "30"}};
    // A TLS port too, with this certificate, key and (optionally) the
    // Diffie-Hellman parameters, without which ngIRCd makes its own at every
    // start, which takes seconds.
    std::filesystem::path tls_cert, tls_key, tls_dh;
    // An IRC operator; the file is then readable by its owner alone.
    std::string operator_name, operator_password;

    // ngIRCd stops holding every client's commands for a second after it
    // registers (its penalty time), which would hide what a bot takes.
    NgircdConfig& WithoutPenalty();
    NgircdConfig& Limit(std::string name, std::string value);
    NgircdConfig& WithTls(std::filesystem::path cert, std::filesystem::path key,
                          std::filesystem::path dh = {});
    NgircdConfig& WithOperator(std::string name, std::string password);
    // The file's text for these ports (tls_port only with a certificate).
    std::string Text(std::uint16_t port, std::uint16_t tls_port) const;
};

class Ngircd {
public:
    // Started in dir; should another program take a free port before ngIRCd
    // binds it, again on others. Throws std::runtime_error when it cannot.
    explicit Ngircd(const std::filesystem::path& dir, NgircdConfig config = {});
    explicit Ngircd(const TempDir& dir, NgircdConfig config = {}) : Ngircd(dir.path(), std::move(config)) {}
    ~Ngircd();
    Ngircd(const Ngircd&) = delete;
    Ngircd& operator=(const Ngircd&) = delete;

    // Started again on the same ports; returns when it first took a
    // connection. Throws std::runtime_error when it does not start.
    Clock::time_point Start();
    void Stop();
    std::uint16_t port() const { return port_; }
    std::uint16_t tls_port() const { return tls_port_; }
    // When the last start first took a connection.
    Clock::time_point started_at() const { return started_at_; }

private:
    std::filesystem::path config_;
    std::filesystem::path log_;
    std::uint16_t port_ = 0;
    std::uint16_t tls_port_ = 0;
    int starts_ = 0;
    Clock::time_point started_at_;
    std::unique_ptr<Process> process_;
};

}  // namespace biocompat::testing
