// Every option of biocompat-bot, in one place: the settings and their
// defaults, and the function that puts them on a CLI11 command line. Only
// bot_options.cpp and the configuration file's reader see CLI11 itself.
#pragma once

#include <string>
#include <vector>

#include "hosts/bot/base/settings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace biocompat::bot {

struct BotOptions {
    std::vector<std::string> servers;  // HOST[:PORT]
    std::string nick = "biocompat";
    std::vector<std::string> alt_nicks;
    std::string user = "biocompat";
    std::string realname = "biocompat compatibility readings";
    std::vector<std::string> channels;  // CHAN[,KEY]
    std::string plugin;                 // empty: the default path
    std::string encoding = "utf-8";
    std::string locale;  // of the plug-in's date and decimal separators; empty: "." and ","
    bool no_tls = false;
    bool insecure = false;
    std::string ca_file;
    std::string fingerprint;  // SHA-256 of the server's certificate, hex
    std::string sasl_user;
    std::string sasl_password_file;
    std::vector<std::string> sasl_mechanisms;  // in order of preference; empty: by the credentials given
    std::string sasl_ecdsa_key;                // a PEM P-256 private key
    bool sasl_optional = false;
    bool allow_plaintext_sasl = false;
    std::string client_cert;   // PEM, for CertFP and SASL EXTERNAL
    std::string client_key;    // empty: the key is in client_cert
    std::string state_dir;     // empty: $STATE_DIRECTORY, $XDG_STATE_HOME/biocompat, ...
    int connect_timeout = 30;  // seconds, for each address and the TLS handshake
    // Flood control: what a sender may send per window before being ignored.
    int flood_lines = 6;
    int flood_seconds = 10;
    int flood_ignore = 60;  // seconds
    int channel_flood_lines = 30;
    int ctcp_interval = 5;  // seconds between CTCP replies to one sender
    // The plug-in's fair share: how long a request told to wait is kept, and
    // how long a sender who had a reading goes after those who had none.
    int wait_seconds = 120;
    int reading_cooldown = 60;
    int settled_minutes = 5;
    int readings_at_once = 2;
    std::string busy_notices = "yes";
    std::string prefer_accounts = "yes";
    // What the bot sends once registered: this many lines at once, then one
    // per send_interval milliseconds (PONG and QUIT never wait).
    int send_burst = 4;
    int send_interval = 2000;
    bool allow_root = false;
    bool verbose = false;
};

// The environment variable that holds the SASL password.
inline constexpr const char* SaslPasswordVariable = "BIOCOMPAT_SASL_PASSWORD";

void AddBotOptions(CLI::App& app, BotOptions& options);

}  // namespace biocompat::bot
