/*
 * Checks the texts that tell a user why a connection, a login, a command line or a locale failed.
 * Most cases call a message function directly, store its text in a table row with the parts it
 * must and must not contain, and pass the row to one shared check. Nothing connects to a server;
 * only the cases on opening a path and on the environment touch the system. The last test changes
 * a process-wide variable and has to put it back before it ends.
 */
#include "hosts/bot/irc/failure_hints.h"

#include <gtest/gtest.h>

#include "hosts/common/locale_warning.h"

namespace biocompat::bot {
namespace {

// The message is already built when a row is created, so a row holds a result and not a call still
// to make. An empty list checks nothing.
struct Hint {
    const char* name;
    std::string message;
    std::vector<const char*> has;      // each in the message
    std::vector<const char*> has_not;  // none of these
};

// Uses EXPECT and not ASSERT, so one run reports every part that is wrong in a row, each with the
// full message.
void Check(const Hint& row)
{
    SCOPED_TRACE(row.name);
    for (const char* part : row.has)
        EXPECT_NE(row.message.find(part), std::string::npos) << part << "\n" << row.message;
    for (const char* part : row.has_not)
        EXPECT_EQ(row.message.find(part), std::string::npos) << part << "\n" << row.message;
}

TEST(FailureHints, SayWhatToDo)
{
    // Takes the place of the lookup of the system's reason, so the rows need no real file. In the
    // last row its "Permission denied" replaces CLI11's guess "(missing?)".
    const auto no_error = [](const std::string&) { return std::string("Permission denied"); };
    const Hint rows[] = {
        {"a private authority",
         CertificateFailure("unable to get local issuer certificate"),
         {"unable to get local issuer certificate", "--ca-file", "--fingerprint"},
         {}},
        {"a certificate signed by itself",
         CertificateFailure("self-signed certificate"),
         {"--ca-file", "--fingerprint"},
         {}},
        {"--fingerprint's own refusal",
         CertificateFailure("certificate fingerprint SHA256:ab does not match"),
         {"does not match"},
         {"--ca-file"}},
        {"out of date", CertificateFailure("certificate has expired"), {"clock"}, {"--ca-file"}},
        {"another name", CertificateFailure("hostname mismatch"), {"another name"}, {"--fingerprint"}},
        {"plain text against a TLS port, reset",
         ReadFailure("Connection reset by peer", false),
         {"Connection reset by peer", "--no-tls", "TLS"},
         {}},
        {"plain text against a TLS port, closed",
         ReadFailure("connection closed by the server", false),
         {"leave out --no-tls"},
         {}},
        {"with TLS it is the server's doing",
         ReadFailure("Connection reset by peer", true),
         {"Connection reset by peer"},
         {"--no-tls"}},
        {"a server without SASL",
         SaslFailure("the server does not offer SASL"),
         {"SASL failed: the server does not offer SASL", "--sasl-optional", "sasl_optional = true"},
         {}},
        {"no mechanism in common",
         SaslFailure("the server offers PLAIN, none of SCRAM-SHA-256"),
         {"--sasl-optional"},
         {}},
        {"a wrong password is not passed over",
         SaslFailure("the server refused the account or its password (904)"),
         {"904"},
         {"--sasl-optional"}},
        {"a file others may read, with the program's name",
         CommandLineFailure("biocompat-bot", "--config: /etc/x.toml may be read by others than its owner",
                            no_error),
         {"biocompat-bot: --config: /etc/x.toml may be read by others"},
         {}},
        {"a file CLI11 could not read: the real reason",
         CommandLineFailure("biocompat-bot", "/etc/x.toml was not readable (missing?)", no_error),
         {"biocompat-bot: --config /etc/x.toml: cannot read it: Permission denied"},
         {"missing?"}},
    };
    for (const Hint& row : rows) Check(row);
}

TEST(FailureHints, OpenErrorIsTheSystemsReason)
{
    // The result is an optional: compared with text, an empty one counts as unequal, so this also
    // fails if no error is returned.
    EXPECT_EQ(OpenError("/nonexistent/biocompat.toml"), "No such file or directory");
    EXPECT_EQ(OpenError(BIOCOMPAT_SCRATCH_DIR "/CMakeFiles"),
              std::nullopt);  // a folder opens; what reads it says more
}

TEST(LocaleWarning, NamesTheLocaleAndWhatHolds)
{
    // No warning comes for an empty name even with false, nor for a named locale with true; only a
    // name together with false gives one.
    EXPECT_EQ(host::LocaleWarning("", false), std::nullopt);
    EXPECT_EQ(host::LocaleWarning("ru_RU.UTF-8", true), std::nullopt);
    // Without a warning, value_or gives an empty text, so the check fails on each expected part
    // instead of reading an empty optional.
    const Hint missing{"not installed",
                       host::LocaleWarning("xx_YY", false).value_or(""),
                       {"\"xx_YY\"", "--locale", "BIOCOMPAT_LOCALE", "not installed", "locale -a",
                        "the locales package, then dpkg-reconfigure locales", "locales-all"},
                       {}};
    Check(missing);
}

TEST(LocaleWarning, ChecksWhatTheEnvironmentNames)
{
    // The value is copied because setenv below may invalidate the pointer from getenv; afterwards
    // the pointer is only tested for null.
    const char* saved = std::getenv("BIOCOMPAT_LOCALE");
    const std::string kept = saved ? saved : "";
    struct Row {
        const char* locale;
        bool warned;
    };
    for (const Row row : {Row{"xx_YY.UTF-8", true}, Row{"C", false}, Row{"C.UTF-8", false}, Row{"", false}}) {
        SCOPED_TRACE(row.locale);
        ::setenv("BIOCOMPAT_LOCALE", row.locale, 1);
        EXPECT_EQ(host::SeparatorLocaleWarning().has_value(), row.warned);
    }
    // A variable that was unset is removed again, not left as the empty value of the last row.
    if (saved)
        ::setenv("BIOCOMPAT_LOCALE", kept.c_str(), 1);
    else
        ::unsetenv("BIOCOMPAT_LOCALE");
}

}  // namespace
}  // namespace biocompat::bot
