/*
 * Checks how the bot's TOML configuration becomes BotOptions, and what is reported when it cannot.
 * Most tests write a small file into the fixture's folder, parse it as --config, with further
 * arguments where the command line matters, and look at three results: the options, one overall
 * error, and the problems of single lines. A line's problem leaves the overall error empty and the
 * lines around it in force, while a refused file or a missing server appears as the overall error.
 * The last tests call the key matching and the wording of a problem directly, with no file.
 */
#include "hosts/bot/service/bot_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "config_file_fixture.h"
#include "hosts/bot/service/bot_options.h"

namespace biocompat::bot {
namespace {

// Every option of the bot has its key, and each key reaches its option.
TEST_F(ConfigFileTest, EveryKeySetsItsOption)
{
    // A key, its value as TOML source with any quotes included, and a check that the value arrived
    // in the right field. The value must differ from the option's default, or the row would pass
    // even if the key did nothing.
    struct Row {
        const char* key;
        const char* value;
        std::function<bool(const BotOptions&)> holds;
    };
    // Some values also test the reading itself: the '#' inside the quoted realname starts no
    // comment, and 1_0 is TOML's way to write 10 with a digit separator. The fingerprint's 95
    // characters are 32 pairs of hex digits and 31 colons, so it is stored with its colons.
    const Row rows[] = {
        {"server", R"(["irc.example.net", "[::1]:6697"])",
         [](const BotOptions& o) {
             // The address and port stay one text here; the option holds them unsplit.
             return o.servers == std::vector<std::string>{"irc.example.net", "[::1]:6697"};
         }},
        {"nick", R"("reader")", [](const BotOptions& o) { return o.nick == "reader"; }},
        {"alt_nick", R"(["reader_", "reader__"])",
         [](const BotOptions& o) {
             return o.alt_nicks == std::vector<std::string>{"reader_", "reader__"};
         }},
        {"user", R"("ident")", [](const BotOptions& o) { return o.user == "ident"; }},
        {"realname", R"("Compatibility # readings")",
         [](const BotOptions& o) { return o.realname == "Compatibility # readings"; }},
        {"channel", R"(["#biocompat", "#club,secret"])",
         [](const BotOptions& o) {
             // The comma inside "#club,secret" separates a channel from its key, not two list
             // entries, so two entries must come out and not three.
             return o.channels == std::vector<std::string>{"#biocompat", "#club,secret"};
         }},
        {"plugin", R"("/opt/biocompat/libbiocompat.so")",
         [](const BotOptions& o) { return o.plugin == "/opt/biocompat/libbiocompat.so"; }},
        {"encoding", R"("cp1251")", [](const BotOptions& o) { return o.encoding == "cp1251"; }},
        {"locale", R"("en_US.UTF-8")", [](const BotOptions& o) { return o.locale == "en_US.UTF-8"; }},
        {"no_tls", "true", [](const BotOptions& o) { return o.no_tls; }},
        {"insecure", "true", [](const BotOptions& o) { return o.insecure; }},
        {"ca_file", R"("/etc/ssl/irc-ca.pem")",
         [](const BotOptions& o) { return o.ca_file == "/etc/ssl/irc-ca.pem"; }},
        {"fingerprint",
         R"("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89")",
         [](const BotOptions& o) { return o.fingerprint.size() == 95; }},
        {"sasl_user", R"("account")", [](const BotOptions& o) { return o.sasl_user == "account"; }},
        {"sasl_password_file", R"("/etc/biocompat/bot.password")",
         [](const BotOptions& o) { return o.sasl_password_file == "/etc/biocompat/bot.password"; }},
        {"sasl_optional", "true", [](const BotOptions& o) { return o.sasl_optional; }},
        {"sasl_mechanism", R"(["SCRAM-SHA-256", "PLAIN"])",
         [](const BotOptions& o) {
             // Comparing whole vectors also checks the order, which is that of the file.
             return o.sasl_mechanisms == std::vector<std::string>{"SCRAM-SHA-256", "PLAIN"};
         }},
        {"sasl_ecdsa_key", R"("/etc/biocompat/bot.ecdsa.pem")",
         [](const BotOptions& o) { return o.sasl_ecdsa_key == "/etc/biocompat/bot.ecdsa.pem"; }},
        {"allow_plaintext_sasl", "true", [](const BotOptions& o) { return o.allow_plaintext_sasl; }},
        {"client_cert", R"("/etc/biocompat/bot.pem")",
         [](const BotOptions& o) { return o.client_cert == "/etc/biocompat/bot.pem"; }},
        {"client_key", R"("/etc/biocompat/bot.key")",
         [](const BotOptions& o) { return o.client_key == "/etc/biocompat/bot.key"; }},
        {"state_dir", R"("/var/lib/biocompat-bot")",
         [](const BotOptions& o) { return o.state_dir == "/var/lib/biocompat-bot"; }},
        {"connect_timeout", "1_0", [](const BotOptions& o) { return o.connect_timeout == 10; }},
        {"flood_lines", "3", [](const BotOptions& o) { return o.flood_lines == 3; }},
        {"flood_seconds", "20", [](const BotOptions& o) { return o.flood_seconds == 20; }},
        {"flood_ignore", "300", [](const BotOptions& o) { return o.flood_ignore == 300; }},
        {"channel_flood_lines", "50", [](const BotOptions& o) { return o.channel_flood_lines == 50; }},
        {"ctcp_interval", "0", [](const BotOptions& o) { return o.ctcp_interval == 0; }},
        {"wait_seconds", "30", [](const BotOptions& o) { return o.wait_seconds == 30; }},
        {"reading_cooldown", "0", [](const BotOptions& o) { return o.reading_cooldown == 0; }},
        {"settled_minutes", "30", [](const BotOptions& o) { return o.settled_minutes == 30; }},
        {"readings_at_once", "1", [](const BotOptions& o) { return o.readings_at_once == 1; }},
        {"busy_notices", R"("no")", [](const BotOptions& o) { return o.busy_notices == "no"; }},
        {"prefer_accounts", R"("no")", [](const BotOptions& o) { return o.prefer_accounts == "no"; }},
        {"send_burst", "5", [](const BotOptions& o) { return o.send_burst == 5; }},
        {"send_interval", "1500", [](const BotOptions& o) { return o.send_interval == 1500; }},
        {"allow_root", "true", [](const BotOptions& o) { return o.allow_root; }},
        {"verbose", "true", [](const BotOptions& o) { return o.verbose; }},
    };
    // Collects the keys that have a row, for the comparison with the bot's real option list after
    // the loop.
    std::set<std::string> keys;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        keys.insert(row.key);
        // A file without a server ends in an error, and one that names it twice has a problem, so
        // the line is added for each row but the server's own.
        const std::string server = std::string(row.key) == "server" ? "" : "server = \"irc.example.net\"\n";
        const Parsed parsed = ParseFile(server + row.key + " = " + row.value + "\n");
        EXPECT_EQ(parsed.error, "");
        // A key the bot does not know would show here as a problem, so a row left behind by a
        // removed or renamed option fails.
        EXPECT_EQ(Problems(parsed.state), "");
        EXPECT_TRUE(row.holds(parsed.options));
    }

    // A new option needs its row here (and its line in the example file).
    CLI::App app;
    // This second parser is never run; it is filled only so that its options can be listed, and
    // the sink gives them somewhere to point.
    BotOptions sink;
    AddBotOptions(app, sink);
    for (const CLI::Option* option : app.get_options()) {
        // Options that are not configurable have no key in the file, and --help is left out by
        // name, so neither needs a row.
        if (!option->get_configurable() || option->get_name() == "--help") continue;
        // Turns an option's name into its key: "--alt-nick" loses everything up to and including
        // the two dashes, and the replacement below makes "alt-nick" into "alt_nick".
        std::string key = option->get_name().substr(option->get_name().rfind("--") + 2);
        std::replace(key.begin(), key.end(), '-', '_');
        EXPECT_TRUE(keys.count(key)) << key << " has no row";
    }
}

// Problems name their line and key; the entries around them still count.
// A syntax error is toml++'s message passed on with its line and the key
// the line begins with; two rows show that, not toml++'s every wording.
TEST_F(ConfigFileTest, ProblemsNameTheirLineAndKey)
{
    // One faulty line with the key and the message expected for it. The message is compared in
    // full, so a changed wording must be changed here too.
    struct Row {
        const char* name;
        const char* line;  // stands on line 2, after a good server line
        const char* key;
        const char* message;
        bool later_lines_count = true;  // false: a table takes them
    };
    // The rows run from unknown keys through wrong types and refused values to syntax errors. In
    // the row with invalid UTF-8, C3 opens a two-byte sequence that 28 cannot continue; the fault
    // lies in a comment, so no key is expected. The table row is the one where later lines do not
    // count, since in TOML the lines after [bot] belong to that table. A dotted key such as
    // bot.nick takes only itself along.
    const Row rows[] = {
        {"unknown key", "language = true", "language", "unknown key"},
        {"key with dashes", "no-tls = true", "no-tls", "unknown key (the keys are written with '_': no_tls)"},
        {"one-letter key", "v = true", "v", "unknown key"},
        {"a slip of a list's key", "chanels = [\"#a\"]", "chanels", "unknown key (did you mean channel?)"},
        {"a letter left out", "flood_lins = 2", "flood_lins", "unknown key (did you mean flood_lines?)"},
        {"two letters swapped", "ncik = \"reader\"", "ncik", "unknown key (did you mean nick?)"},
        {"too far from any key", "colour = true", "colour", "unknown key"},
        {"command-line only", "config = \"other.toml\"", "config",
         "only on the command line, not a configuration key"},
        {"check_config", "check_config = true", "check_config",
         "only on the command line, not a configuration key"},
        {"help", "help = true", "help", "only on the command line, not a configuration key"},
        {"password in the clear", "sasl_password = \"hunter2\"", "sasl_password",
         "the password never stands in the configuration: name a private file that holds it with "
         "sasl_password_file, or set BIOCOMPAT_SASL_PASSWORD"},
        {"flag given a number", "no_tls = 1", "no_tls", "expected true or false, not a whole number"},
        {"flag given text", "no_tls = \"yes\"", "no_tls", "expected true or false, not text in quotes"},
        {"number given text", "connect_timeout = \"30\"", "connect_timeout",
         "expected a whole number, not text in quotes"},
        {"text given a number", "nick = 42", "nick", "expected text in quotes, not a whole number"},
        {"text given a list", "nick = [\"a\", \"b\"]", "nick", "takes one value, not a list"},
        {"list of the wrong kind", "channel = [\"#a\", 2]", "channel",
         "expected a list of text in quotes, with a whole number in it"},
        {"list given a flag", "channel = true", "channel",
         "expected text in quotes or a list of them, not true or false"},
        {"out of range", "connect_timeout = 0", "connect_timeout", "Value 0 not in range 1 to 600"},
        {"refused by its check", "channel = \"biocompat\"", "channel", "expected #CHANNEL or #CHANNEL,KEY"},
        {"not a member", "encoding = \"latin1\"", "encoding", "latin1 not in {utf-8,cp1251}"},
        {"bad nick", "alt_nick = \"two words\"", "alt_nick", "not a usable nick"},
        {"given twice", "server = \"irc2.example.net\"", "server", "given twice (first on line 1)"},
        {"table", "[bot]", "bot", "tables ([...]) are not used: every key stands at the top of the file",
         false},
        {"dotted key", "bot.nick = \"reader\"", "bot",
         "tables ([...]) are not used: every key stands at the top of the file"},
        {"bare word", "nick = reader", "nick", "Error while parsing value: could not determine value type"},
        {"invalid UTF-8 in a comment", "# \xC3\x28", "", "Encountered invalid utf-8 sequence"},
        {"fraction", "connect_timeout = 2.5", "connect_timeout", "expected a whole number, not a fraction"},
        {"date", "connect_timeout = 1979-05-27", "connect_timeout",
         "expected a whole number, not a date or time"},
        {"inline table", "nick = {name = \"reader\"}", "nick", "inline tables are not used"},
        {"nested array", "channel = [[\"#a\"]]", "channel", "arrays of arrays are not used"},
        {"list of tables", "channel = [{name = \"#a\"}]", "channel", "inline tables are not used"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The faulty line stands between two good ones, so that the checks below can see both what
        // was read before it and what was read after it.
        const Parsed parsed =
            ParseFile(std::string("server = \"irc.example.net\"\n") + row.line + "\nuser = \"after\"\n");
        // Problems are kept apart from the overall error, which stays empty even when the file has
        // a syntax error.
        EXPECT_EQ(parsed.error, "");
        // The text must match as a whole, so the row may cause exactly one problem. For nick = 42
        // it is "2 nick: expected text in quotes, not a whole number".
        EXPECT_EQ(Problems(parsed.state), std::string("2 ") + row.key + ": " + row.message + "\n");
        // In the "given twice" row this also shows that the first value stays and the second is
        // neither added nor put in its place.
        EXPECT_EQ(parsed.options.servers, std::vector<std::string>{"irc.example.net"});
        // "biocompat" is the user's default, left in force when the table has taken the last line.
        EXPECT_EQ(parsed.options.user, row.later_lines_count ? "after" : "biocompat");
    }
}

// The command line overrides the file, option by option.
TEST_F(ConfigFileTest, CommandLineOverridesTheFile)
{
    // The file says verbose = false outright, so the row with --verbose shows the command line
    // winning over a value given in the file and not merely over a default.
    const std::string file =
        "server = \"irc.example.net\"\nnick = \"file\"\nchannel = [\"#a\", \"#b\"]\nno_tls = true\n"
        "connect_timeout = 20\nverbose = false\n";
    // Arguments that go on the command line beside the file, and what must hold of the merged
    // options.
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::function<bool(const BotOptions&)> holds;
    };
    const Row rows[] = {
        {"nothing given: the file",
         {},
         [](const BotOptions& o) {
             // The baseline for the other rows: with no arguments, each value of the file that is
             // checked here comes through.
             return o.nick == "file" && o.channels.size() == 2 && o.no_tls && o.connect_timeout == 20 &&
                    !o.verbose;
         }},
        {"a text", {"--nick", "cli"}, [](const BotOptions& o) { return o.nick == "cli" && o.no_tls; }},
        {"a list is replaced, not added to",
         {"--channel", "#c"},
         [](const BotOptions& o) { return o.channels == std::vector<std::string>{"#c"}; }},
        {"a number", {"--connect-timeout", "5"}, [](const BotOptions& o) { return o.connect_timeout == 5; }},
        {"a flag", {"--verbose"}, [](const BotOptions& o) { return o.verbose && o.nick == "file"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A list option is where merging could go wrong: with #a and #b in the file and --channel
        // #c given, the result must be #c alone.
        const Parsed parsed = ParseFile(file, row.arguments);
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(Problems(parsed.state), "");
        EXPECT_TRUE(row.holds(parsed.options));
    }
}

TEST_F(ConfigFileTest, ARequiredOptionMayComeFromEither)
{
    // Whether a required option is missing can be judged only once file and command line are both
    // in. The error names the option as the command line writes it, even when only the file was
    // lacking it.
    EXPECT_EQ(ParseFile("nick = \"n\"\n").error, "--server is required");
    EXPECT_EQ(ParseFile("nick = \"n\"\n", {"--server", "irc.example.net"}).error, "");
    EXPECT_EQ(ParseFile("server = \"irc.example.net\"\n").error, "");
}

// A relative FILE value is taken from the configuration file's folder, as
// systemd hands the bot its configuration and password side by side.
TEST_F(ConfigFileTest, RelativeFilesAreBesideTheConfiguration)
{
    // The nick has the same text as the password file on purpose: it shows that a value is
    // resolved by what its option means and not by how it looks.
    const Parsed parsed = ParseFile(
        "server = \"irc.example.net\"\nsasl_password_file = \"bot.password\"\nca_file = \"/etc/ca.pem\"\n"
        "plugin = \"lib/libbiocompat.so\"\nnick = \"bot.password\"\n");
    EXPECT_EQ(Problems(parsed.state), "");
    EXPECT_EQ(parsed.options.sasl_password_file, (folder_ / "bot.password").string());
    // An absolute path is left as it is.
    EXPECT_EQ(parsed.options.ca_file, "/etc/ca.pem");
    EXPECT_EQ(parsed.options.plugin, (folder_ / "lib/libbiocompat.so").string());
    EXPECT_EQ(parsed.options.nick, "bot.password");  // not a file
    // The configuration again lies in the fixture's folder, yet "p" must not be joined to it: only
    // values read from the file are taken relative to that file.
    EXPECT_EQ(Parse({"--config", Write("b.toml", "server = \"s\"\n"), "--sasl-password-file", "p"})
                  .options.sasl_password_file,
              "p");  // the command line's stay as given
}

// A file of settings or secrets that others may read or write is refused.
TEST_F(ConfigFileTest, OnlyPrivateFilesAreRead)
{
    struct Row {
        const char* name;
        mode_t mode;
        // The start of the message after the path. Some rows stop before the advice at its end,
        // since only a prefix is compared.
        const char* refusal;  // nullptr: read
    };
    // The owner's own bits do not matter; a bit for group or others does. A file others can read
    // gets chmod 600 as advice, while one they can only write gets chmod go-w.
    const Row rows[] = {
        {"owner only", 0600, nullptr},
        {"owner read-only", 0400, nullptr},
        {"owner may execute", 0700, nullptr},
        {"group may read", 0640,
         "may be read by others than its owner (mode 0640); it holds settings or a secret: "
         "chmod 600 "},
        {"others may read", 0604, "may be read by others than its owner (mode 0604)"},
        {"everyone may read", 0644, "may be read by others than its owner (mode 0644)"},
        {"group may write only", 0620, "may be written by others than its owner (mode 0620): chmod go-w "},
        {"others may write only", 0602, "may be written by others than its owner (mode 0602)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The chmod after writing makes the mode exactly the row's, whatever the umask is. Under a
        // umask of 022, a file created with 0620 would end up as 0600 and be accepted.
        const std::string path = Write("bot.toml", "server = \"irc.example.net\"\n", row.mode);
        ::chmod(path.c_str(), row.mode);
        // The check is called directly first and then through --config, so that both must agree on
        // the same file.
        const auto problem = PrivateFileProblem(path);
        EXPECT_EQ(problem.has_value(), row.refusal != nullptr);
        const Parsed parsed = Parse({"--config", path});
        if (row.refusal) {
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the message begins with the path and the refusal.
            EXPECT_EQ(problem->rfind(path + " " + row.refusal, 0), 0u) << *problem;
            // The refusal is passed on whole, with the option that named the file in front.
            EXPECT_EQ(parsed.error, "--config: " + *problem);
            // Nothing of a refused file may take effect, though its content is valid.
            EXPECT_TRUE(parsed.options.servers.empty());
        } else {
            EXPECT_EQ(parsed.error, "");
            EXPECT_EQ(parsed.options.servers, std::vector<std::string>{"irc.example.net"});
        }
    }
    // A folder exists but is no regular file, and a missing path has its own message. With
    // value_or, a problem that fails to appear fails the expectation instead of throwing.
    EXPECT_NE(PrivateFileProblem(folder_.string()).value_or("").find("is not a regular file"),
              std::string::npos);
    EXPECT_NE(PrivateFileProblem((folder_ / "missing").string()).value_or("").find("No such file"),
              std::string::npos);
}

// Under systemd the bot reads a copy of the operator's file; the problems,
// the refusal of a file and the last line name the original.
TEST_F(ConfigFileTest, ProblemsNameTheFileAsItsVariableGivesIt)
{
    // Holds the environment variable for one block. The environment belongs to the whole process,
    // so the destructor clears it for later tests, also when an ASSERT leaves the function early.
    // Copying is forbidden because a copy's destructor would clear the variable too soon.
    struct Variable {
        explicit Variable(const char* value) { ::setenv(ConfigNameVariable, value, 1); }
        ~Variable() { ::unsetenv(ConfigNameVariable); }
        Variable(const Variable&) = delete;
        Variable& operator=(const Variable&) = delete;
    };
    {
        // The operator's file, of which bot.toml stands for a copy.
        const std::string original = Write("original.toml", "");
        // The original is written without content because only its existence matters here: the
        // settings come from the bot.toml that ParseFile writes.
        const Variable shown(original.c_str());
        const Parsed parsed = ParseFile("server = \"irc.example.net\"\nnick = \"two words\"\n");
        const std::vector<std::string> lines = DescribeProblems(parsed.state);
        ASSERT_EQ(lines.size(), 1u) << parsed.error;
        // The line number comes from the copy that was read and the path from the variable; the
        // two fit because the copy has the same lines.
        EXPECT_EQ(lines[0], original + ":2: nick: not a usable nick");
        // Mode 0644 gets this file refused for being readable by others, a refusal that would
        // otherwise name the path given to --config.
        const std::string open = Write("open.toml", "nick = \"reader\"\n", 0644);
        const Parsed refused = Parse({"--config", open});
        EXPECT_NE(refused.error.find(original + " may be read by others"), std::string::npos)
            << refused.error;
        // The copy's path must not appear at all, as the operator never sees that file.
        EXPECT_EQ(refused.error.find(open), std::string::npos) << refused.error;
    }
    {
        // The file the copy stands for is gone (an empty copy in its place).
        const std::string gone = (folder_ / "gone.toml").string();
        const Variable shown(gone.c_str());
        // A file without settings would normally end in the error that --server is required. The
        // missing original is the real cause, so its message must come instead.
        const Parsed refused = ParseFile("");
        EXPECT_NE(refused.error.find(gone + " does not exist: the bot's configuration is read from there"),
                  std::string::npos)
            << refused.error;
    }
    // One round sets the variable to the list's first value, the other leaves it absent; in both,
    // the file that was actually read is named. The list's type is written out because the
    // compiler cannot deduce one from a string and nullptr together.
    for (const char* unset : std::initializer_list<const char*>{"", nullptr}) {
        if (unset != nullptr) ::setenv(ConfigNameVariable, unset, 1);
        const Parsed parsed = ParseFile("nick = \"two words\"\n");
        const std::vector<std::string> lines = DescribeProblems(parsed.state);
        // The missing server is no line's problem, so the bad nick stays the only entry.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], (folder_ / "bot.toml").string() + ":1: nick: not a usable nick");
        ::unsetenv(ConfigNameVariable);
    }
}

// NearestKey supplies the "did you mean" part of the unknown key message. It must suggest nothing
// when the match is too weak, since a wrong hint is worse than none.
TEST(NearestKey, OneOrTwoLettersOffAndTheFirstOfEquals)
{
    // The one-letter key is there to be passed over: any other single letter is just one edit away
    // from it.
    const std::vector<std::string> keys{"channel", "nick", "user", "v"};
    // The first three each differ from "channel" by one edit: a letter too many, a letter missing,
    // and two neighbours swapped.
    EXPECT_EQ(NearestKey("channels", keys), "channel");
    EXPECT_EQ(NearestKey("chanels", keys), "channel");
    EXPECT_EQ(NearestKey("chnanel", keys), "channel");  // a swap is one edit
    EXPECT_EQ(NearestKey("nic", keys), "nick");
    EXPECT_EQ(NearestKey("usr", keys), "user");
    EXPECT_EQ(NearestKey("nk", keys), std::nullopt);       // two off a four-letter key
    EXPECT_EQ(NearestKey("x", keys), std::nullopt);        // "v" is one off, but no word at all
    EXPECT_EQ(NearestKey("chaaaaa", keys), std::nullopt);  // four off
    EXPECT_EQ(NearestKey("ab", {"ac", "ab_"}), "ac");      // both one off: the first of them
    // A very long key gets no suggestion: even the longest key here has 7 letters, so at least 993
    // edits would be needed.
    EXPECT_EQ(NearestKey(std::string(1000, 'a'), keys), std::nullopt);
}

TEST(ConfigProblemText, NamesFileLineAndKey)
{
    // The state is filled in by hand, and the path serves only as text: no such file has to exist.
    ConfigFileState state;
    state.path = "/etc/biocompat/bot.toml";
    EXPECT_EQ(DescribeProblem(state, {3, "nick", "not a usable nick"}),
              "/etc/biocompat/bot.toml:3: nick: not a usable nick");
    // A problem that belongs to no key, such as a syntax error in a comment, is written without
    // the key and its colon, so that no gap is left after the line number.
    EXPECT_EQ(DescribeProblem(state, {4, "", "expected a key"}), "/etc/biocompat/bot.toml:4: expected a key");
}

}  // namespace
}  // namespace biocompat::bot
