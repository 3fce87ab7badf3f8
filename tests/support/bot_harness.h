// What the bot's end-to-end tests and the benches need beyond the shared
// pieces (a throw-away directory, loopback sockets, child processes and a
// local ngIRCd, named here as well): the bot started with the built
// plug-in, certificates of the test's own, a registered client, and a
// scripted server's welcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "example_reading.h"
#include "line_reader.h"
#include "loopback.h"
#include "ngircd.h"
#include "process.h"
#include "scratch.h"

namespace biocompat::bot::testing {

// The bot's nick in the tests against real servers, and the example
// request, its reading and the busy notice (example_reading.h) by the short
// names those tests use.
inline const std::string Bot = "cpbot";
inline const auto& Reading = biocompat::testing::ExampleReading;
inline const std::string& Request = biocompat::testing::ExampleRequest;
inline const std::string& Busy = biocompat::testing::BusyNotice;

using namespace std::chrono_literals;
using biocompat::testing::Exited;
using biocompat::testing::ExitStatus;
using biocompat::testing::FirstAccepted;
using biocompat::testing::FreePort;
using biocompat::testing::KilledBy;
using biocompat::testing::LineSocket;
using biocompat::testing::Listener;
using biocompat::testing::Loopback;
using biocompat::testing::Ngircd;
using biocompat::testing::NgircdConfig;
using biocompat::testing::PollFor;
using biocompat::testing::Process;
using biocompat::testing::ReadFile;
using biocompat::testing::Seconds;
using biocompat::testing::TakeLine;
using biocompat::testing::TempDir;
using biocompat::testing::WaitForLine;
using biocompat::testing::WaitForPeerClose;
using biocompat::testing::WriteFile;

// Paths that CMake gives the test.
std::string BotProgram();
std::string PluginPath();

// The bot with the options every test needs (--allow-root, the built
// plug-in, the C locale so the readings use their own separators).
std::unique_ptr<Process> StartBot(const TempDir& dir, std::vector<std::string> options,
                                  std::vector<std::string> environment = {});

// Test certificates made with openssl: a CA, a server certificate signed by
// it for localhost and 127.0.0.1, one it signed for another name, and one
// that signs itself.
struct Certificates {
    std::filesystem::path ca, server_cert, server_key, self_signed_cert, self_signed_key, other_name_cert,
        other_name_key, dh_params;
    std::string server_fingerprint, self_signed_fingerprint;  // SHA-256, colon hex
};
Certificates MakeCertificates(const std::filesystem::path& dir);

// A registered IRC client of the test's own.
std::optional<LineSocket> ConnectClient(std::uint16_t port, std::string_view nick,
                                        const std::string& source = {});

// Plays a scripted server's part in registering the bot as cpbot: offers
// the capabilities `offered`, expects the bot to request `acked` (none when
// empty) and acknowledges them, welcomes it and echoes its JOIN of channel.
// What went wrong, with the bot's log, if anything did.
std::optional<std::string> WelcomeBot(LineSocket& server, const Process& bot, const std::string& offered,
                                      const std::string& acked, const std::string& channel);

// A line a client read, and when.
struct Received {
    std::string line;
    std::chrono::steady_clock::time_point at;
};

// The text of ":nick!... COMMAND target :text".
std::optional<std::string> TextTo(const std::string& line, const std::string& nick,
                                  const std::string& command, const std::string& target);

// Whether a notice's text is the busy notice: the plug-in's own, or with the
// place and the wait of a request kept after it.
bool IsBusyText(const std::optional<std::string>& text);

// Lines from nick until count have come or timeout has passed; on_line sees
// each as it comes.
std::vector<Received> Collect(LineSocket& client, const std::string& nick, std::size_t count, Seconds timeout,
                              const std::function<void(const std::string&)>& on_line = {});

// The delays, in seconds, of each "reconnecting in N s" in a bot's log, in
// order: the bot's own choice of when to try again.
std::vector<double> ReconnectDelays(const std::string& log);

}  // namespace biocompat::bot::testing
