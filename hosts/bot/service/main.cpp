// biocompat-bot: runs the plug-in on an IRC network.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

#include "hosts/bot/base/trusted_file.h"
#include "hosts/bot/irc/failure_hints.h"
#include "hosts/bot/irc/log.h"
#include "hosts/bot/irc/sasl_mechanism.h"
#include "hosts/bot/link/bot.h"
#include "hosts/bot/link/tls_check.h"
#include "hosts/bot/policy/sts_policy.h"
#include "hosts/bot/service/bot_config.h"
#include "hosts/bot/service/reload.h"
#include "hosts/bot/service/server_names.h"
#include "hosts/bot/service/settings_from.h"
#include "hosts/common/locale_warning.h"
#include "hosts/common/plugin_library.h"

namespace {

constexpr int UsageError = 2;

int Refuse(const std::string& message)
{
    std::cerr << "biocompat-bot: " << message << "\n";
    return UsageError;
}

// The SASL password: from --sasl-password-file (its first line), else from
// the environment. Never from the command line, where others can see it.
std::string SaslPassword(const biocompat::bot::BotOptions& options)
{
    if (options.sasl_user.empty()) return {};
    std::string password;
    const bool key_instead = !options.sasl_ecdsa_key.empty();
    if (!options.sasl_password_file.empty()) {
        if (auto problem = biocompat::bot::PrivateFileProblem(options.sasl_password_file))
            throw std::runtime_error(*problem);
        std::ifstream file(options.sasl_password_file);
        if (!file || !std::getline(file, password))
            throw std::runtime_error("cannot read a password from " + options.sasl_password_file);
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else if (const char* value = std::getenv(biocompat::bot::SaslPasswordVariable)) {
        password = value;
    }
    if (password.empty() && !key_instead)
        throw std::runtime_error(std::string("--sasl-user needs a password in ") +
                                 biocompat::bot::SaslPasswordVariable + " or --sasl-password-file");
    return password;
}

// Certificates and keys are held to the password file's rules: a key must
// stay private, and a certificate file often holds its key too.
void CheckCredentialFiles(const biocompat::bot::BotOptions& options)
{
    for (const std::string* path : {&options.client_cert, &options.client_key, &options.sasl_ecdsa_key})
        if (!path->empty())
            if (auto problem = biocompat::bot::PrivateFileProblem(*path)) throw std::runtime_error(*problem);
}

// The ECDSA key's PEM text, checked to be a P-256 private key.
std::string EcdsaKey(const biocompat::bot::BotOptions& options)
{
    if (options.sasl_ecdsa_key.empty()) return {};
    std::ifstream file(options.sasl_ecdsa_key, std::ios::binary);
    std::string pem{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file && !file.eof()) throw std::runtime_error("cannot read " + options.sasl_ecdsa_key);
    if (auto problem = biocompat::bot::EcdsaKeyProblem(pem))
        throw std::runtime_error("--sasl-ecdsa-key " + options.sasl_ecdsa_key + ": " + *problem);
    return pem;
}

// The command line and the configuration file read again, for a reload:
// the settings, or nothing with every problem logged. Options that only a
// start uses (the plug-in, the locale, -v) are named when they changed.
std::optional<biocompat::bot::BotSettings> ReadAgain(int argc, char** argv,
                                                     const biocompat::bot::BotOptions& running,
                                                     biocompat::bot::Log& log)
{
    using namespace biocompat;
    bot::BotOptions options;
    CLI::App app("biocompat-bot", "biocompat-bot");
    bot::AddBotOptions(app, options);
    bot::ConfigFileState config;
    bot::AddConfigOptions(app, config);
    bool parsed = true;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        log.Error(std::string("reload: ") + error.what());
        parsed = false;
    }
    for (const std::string& line : bot::DescribeProblems(config)) log.Error("reload: " + line);
    if (!parsed || !config.problems.empty()) return std::nullopt;
    std::optional<bot::BotSettings> settings;
    try {
        CheckCredentialFiles(options);
        settings = bot::SettingsFrom(options, SaslPassword(options), EcdsaKey(options));
    } catch (const std::exception& error) {
        log.Error(std::string("reload: ") + error.what());
        return std::nullopt;
    }
    const auto note = [&](bool same, const char* what) {
        if (!same)
            log.Warning(std::string("reload: ") + what + " changed; that takes a restart, kept as it was");
    };
    note(options.plugin == running.plugin, "plugin");
    note(options.locale == running.locale, "locale");
    note(options.verbose == running.verbose, "verbose");
    return settings;
}

int Run(int argc, char** argv)
{
    using namespace biocompat;
    bot::BotOptions options;
    CLI::App app("biocompat-bot: answers compatibility requests in IRC channels and private messages",
                 "biocompat-bot");
    bot::AddBotOptions(app, options);
    bot::ConfigFileState config;
    bot::AddConfigOptions(app, config);
    app.footer(
        "Signals: SIGINT or SIGTERM send QUIT and end the bot. SIGHUP (systemctl reload) reads the "
        "configuration again: channels added are joined, channels taken out parted, flood limits applied; "
        "other changes are logged and wait for a restart.");
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return bot::CommandLineFailure("biocompat-bot", error.what(), bot::OpenError) +
               "\nRun with --help for more information.\n";
    });
    const auto report_config_problems = [&config] {
        for (const std::string& line : bot::DescribeProblems(config))
            std::cerr << "biocompat-bot: " << line << "\n";
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() != 0) report_config_problems();
        const int status = app.exit(error);
        return status == 0 ? 0 : UsageError;
    }
    if (!config.problems.empty()) {
        report_config_problems();
        return UsageError;
    }

    if (geteuid() == 0 && !options.allow_root && !config.check_only)
        return Refuse("refusing to run as root; run it as an ordinary user, or give --allow-root");

    bot::BotSettings settings;
    try {
        CheckCredentialFiles(options);
        settings = bot::SettingsFrom(options, SaslPassword(options), EcdsaKey(options));
        // A bad --ca-file or client certificate is a usage error, found now.
        if (!settings.tls.ca_file.empty() || !settings.tls.client_cert.empty())
            bot::CheckTlsFiles(settings.tls);
    } catch (const std::exception& error) {
        return Refuse(error.what());
    }

    // The plug-in is a file: its path is taken as a path, never searched for
    // as a library name, and the file is checked before any of it runs.
    std::error_code no_folder;
    const std::string plugin_path =
        std::filesystem::absolute(options.plugin.empty() ? host::DefaultPluginPath() : options.plugin,
                                  no_folder)
            .string();
    if (auto problem = bot::UntrustedFileProblem(plugin_path))
        return Refuse("refusing the plug-in: " + *problem);
    // One copy of the plug-in for each reading that may go out at once; each
    // is loaded from a sealed copy of its own, and so keeps a queue of its own.
    std::vector<host::PluginLibrary> plugins;
    plugins.reserve(static_cast<std::size_t>(settings.readings_at_once));
    try {
        host::UseSeparatorLocale(options.locale);
        if (const auto warning = host::SeparatorLocaleWarning())
            std::cerr << "biocompat-bot: warning: " << *warning << "\n";
        if (config.check_only)
            host::CheckPluginWithoutLoading(plugin_path);  // a check runs none of its code
        else
            for (int copy = 0; copy < settings.readings_at_once; ++copy) plugins.emplace_back(plugin_path);
    } catch (const host::PluginError& error) {
        return Refuse(error.what());
    }
    if (config.check_only) {
        if (options.allow_plaintext_sasl && options.no_tls && !options.sasl_user.empty())
            std::cout << "biocompat-bot: note: --allow-plaintext-sasl with --no-tls: SASL PLAIN sends the "
                         "password in the clear; use it only with a loopback or otherwise trusted server\n";
        const auto& mechanisms = settings.session.registration.sasl_mechanisms;
        const bool scram =
            std::find(mechanisms.begin(), mechanisms.end(), bot::SaslScramSha256) != mechanisms.end();
        if (options.no_tls && scram)
            std::cout << "biocompat-bot: note: SCRAM-SHA-256 without TLS sends no password, but someone who "
                         "records the exchange can try to guess the password offline\n";
        const char* no_resolve = std::getenv(bot::NoResolveVariable);
        if (no_resolve == nullptr || std::string_view(no_resolve) != "1")
            for (const std::string& warning :
                 bot::UnresolvedServerWarnings(settings.servers, bot::SystemResolveError))
                std::cout << "biocompat-bot: warning: " << warning << "\n";
        // Read only: a missing state folder is not made by a check.
        if (auto problem = bot::StsPolicyStore(settings.state_dir).TakeProblem())
            std::cout << "biocompat-bot: warning: " << *problem << "\n";
        std::cout << "biocompat-bot: " << (config.path.empty() ? "the options" : config.name())
                  << ": no problems\n";
        return 0;
    }

    std::signal(SIGPIPE, SIG_IGN);
    bot::StreamLog log = bot::StreamLog::Stderr(options.verbose);
    if (settings.tls.insecure) log.Warning("warning: --insecure: server certificates are not checked");
    if (options.allow_plaintext_sasl && options.no_tls && !options.sasl_user.empty())
        log.Warning("warning: --allow-plaintext-sasl: SASL PLAIN may send the password in the clear");
    std::vector<host::AnswerCall> answers;
    answers.reserve(plugins.size());
    for (host::PluginLibrary& plugin : plugins)
        answers.emplace_back([&plugin](const host::PluginCall& call) { return plugin.Call(call); });
    return bot::RunBot(settings, std::move(answers), log,
                       [argc, argv, &options, &log](const bot::BotSettings& running) {
                           std::optional<bot::ReloadPlan> plan;
                           if (const auto read = ReadAgain(argc, argv, options, log))
                               plan = bot::PlanReload(running, *read);
                           return plan;
                       });
}

}  // namespace

int main(int argc, char** argv)
{
    // What no step above catches (memory running out, say) ends the bot with
    // its message rather than an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "biocompat-bot: " << error.what() << "\n";
        return 1;
    }
}
