/*
 * Feeds raw server lines to a FreeTargets and checks which nicks and channels it then takes to be
 * free to write to. The cases cover three grounds: a channel where the bot has voice or more, a
 * nick that messaged the bot in private, and a nick heard in a channel where the bot has voice.
 * Later lines or a call to Refused take these grounds away again. Order matters: a mode counts for
 * nothing in a channel the bot has not joined.
 */
#include "hosts/bot/policy/free_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace biocompat::bot {
namespace {

FreeTargets Tracker()
{
    return FreeTargets(
        [](std::string_view channel) { return IrcEqual(channel, "#a") || IrcEqual(channel, "#b"); });
}

void FeedAll(FreeTargets& targets, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        const auto message = ParseIrcLine(line);
        // ASSERT leaves this helper only, not the test that called it: after a line that does not
        // parse, the rest are not fed, yet the caller's checks still run.
        ASSERT_TRUE(message.has_value()) << line;
        targets.OnMessage(*message, "cpbot");
    }
}

// What the server said, then whether the bot holds voice or more in #a.
TEST(FreeTargets, TracksTheBotsOwnStatusInItsChannels)
{
    const std::string join = ":cpbot!~cp@h JOIN #a";
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        bool voiced;
    };
    // A mode letter has to take its own parameter or the ones after it shift. In +kbl-l+v, k takes
    // key, b takes x!*@* and l takes 5, while -l takes none, which leaves cpbot for v. In +ov amy
    // bob both go to others, and in the cut-off +kv key nothing is left for v. A prefix symbol
    // counts only if the server uses it: ~cpbot is the bot once PREFIX lists ~, and a different
    // nick before that.
    const Row rows[] = {
        {"joined, no status", {join, ":s 353 cpbot = #a :cpbot amy"}, false},
        {"voiced in NAMES", {join, ":s 353 cpbot = #a :amy +cpbot"}, true},
        {"opped in NAMES", {join, ":s 353 cpbot = #a :@cpbot"}, true},
        {"halfop, case folded", {join, ":s 353 cpbot = #A :%CPBot"}, true},
        {"several prefixes", {join, ":s 353 cpbot = #a :@+cpbot"}, true},
        {"userhost in names", {join, ":s 353 cpbot = #a :+cpbot!~cp@h"}, true},
        {"another's voice is not ours", {join, ":s 353 cpbot = #a :+amy cpbot +cpbot2"}, false},
        {"a prefix of this server's own",
         {":s 005 cpbot PREFIX=(qaohv)~&@%+ :are supported", join, ":s 353 cpbot = #a :~cpbot"},
         true},
        {"a symbol the server does not use is part of a nick", {join, ":s 353 cpbot = #a :~cpbot"}, false},
        {"voiced later", {join, ":s 353 cpbot = #a :cpbot", ":ChanServ!s@s MODE #a +v cpbot"}, true},
        {"devoiced", {join, ":s 353 cpbot = #a :+cpbot", ":op!o@h MODE #a -v cpbot"}, false},
        {"deopped, still voiced", {join, ":s 353 cpbot = #a :@+cpbot", ":op!o@h MODE #a -o cpbot"}, true},
        {"modes with parameters before ours",
         {join, ":s 353 cpbot = #a :cpbot", ":op!o@h MODE #a +kbl-l+v key x!*@* 5 cpbot"},
         true},
        {"a list mode naming us is no status",
         {join, ":s 353 cpbot = #a :cpbot", ":op!o@h MODE #a +b cpbot"},
         false},
        {"op and voice to others", {join, ":s 353 cpbot = #a :cpbot", ":op!o@h MODE #a +ov amy bob"}, false},
        {"parted", {join, ":s 353 cpbot = #a :@cpbot", ":cpbot!~cp@h PART #a"}, false},
        {"kicked", {join, ":s 353 cpbot = #a :@cpbot", ":op!o@h KICK #a cpbot :bye"}, false},
        {"joined again: NAMES tells afresh",
         {join, ":s 353 cpbot = #a :@cpbot", ":cpbot!~cp@h PART #a", join},
         false},
        {"a MODE for a channel the bot is not in", {":op!o@h MODE #a +v cpbot"}, false},
        {"a cut-off MODE", {join, ":op!o@h MODE #a +kv key"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreeTargets targets = Tracker();
        FeedAll(targets, row.lines);
        EXPECT_EQ(targets.Voiced("#a"), row.voiced);
        EXPECT_EQ(targets.Free("#a"), row.voiced);
        // No row names #b, so voice in #a must not spill over to it.
        EXPECT_FALSE(targets.Voiced("#b"));
    }
    // Only the configured channels are kept.
    FreeTargets targets = Tracker();
    // Op would be enough in #a; here the predicate given in Tracker turns the channel away.
    FeedAll(targets, {":cpbot!~cp@h JOIN #other", ":s 353 cpbot = #other :@cpbot"});
    EXPECT_FALSE(targets.Voiced("#other"));
}

// The nicks that messaged the bot privately cost no target, until they
// leave or change nick.
TEST(FreeTargets, RemembersWhoMessagedTheBot)
{
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        bool free;
    };
    // The bare :amy of the last row has no user@host, which marks it as a server, so it earns
    // nothing. The line said in #a fails because the bot has no voice there.
    const Row rows[] = {
        {"a private message", {":amy!~a@h PRIVMSG cpbot :!cp"}, true},
        {"a private notice", {":amy!~a@h NOTICE CPBOT :hi"}, true},
        {"said in a channel", {":amy!~a@h PRIVMSG #a :!cp"}, false},
        {"quit", {":amy!~a@h PRIVMSG cpbot :!cp", ":amy!~a@h QUIT :bye"}, false},
        {"changed nick", {":amy!~a@h PRIVMSG cpbot :!cp", ":amy!~a@h NICK amy2"}, false},
        {"a server's notice", {":amy NOTICE cpbot :*** hello"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreeTargets targets = Tracker();
        FeedAll(targets, row.lines);
        EXPECT_EQ(targets.MessagedUs("Amy"), row.free);
        EXPECT_EQ(targets.Free("amy"), row.free);
    }
    // The server keeps five reply slots: a sixth sender takes the oldest's.
    FreeTargets targets = Tracker();
    // The loop includes its end: six senders, u0 to u5, for five slots, so just one has to go.
    for (std::size_t i = 0; i <= FreeTargets::FreeReplies; ++i)
        FeedAll(targets, {":u" + std::to_string(i) + "!~u@h PRIVMSG cpbot :hi"});
    EXPECT_FALSE(targets.MessagedUs("u0"));
    EXPECT_TRUE(targets.MessagedUs("u1"));
    EXPECT_TRUE(targets.MessagedUs("u" + std::to_string(FreeTargets::FreeReplies)));
    // Writing again moves a sender to the front.
    FeedAll(targets, {":u1!~u@h PRIVMSG cpbot :again", ":u9!~u@h PRIVMSG cpbot :hi"});
    // u1 was the oldest of u1 to u5 until it wrote again. That leaves u2 as the oldest, and u9
    // takes its place; without the move u1 would be gone instead.
    EXPECT_TRUE(targets.MessagedUs("u1"));
    EXPECT_FALSE(targets.MessagedUs("u2"));
    EXPECT_EQ(FreeTargets::FreeReplies, 5u) << "as many as the server keeps";
}

// Anyone seen speaking in a channel where the bot holds voice costs nothing
// while both are there; a refusal from the server for changing targets
// corrects the record, whatever it said.
TEST(FreeTargets, SharingAVoicedChannelIsFreeUntilTheServerSaysOtherwise)
{
    const std::vector<std::string> voiced{":cpbot!~cp@h JOIN #a", ":s 353 cpbot = #a :+cpbot",
                                          ":cpbot!~cp@h JOIN #b", ":s 353 cpbot = #b :cpbot"};
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        bool free;
    };
    // Who spoke is kept even where the bot has no voice: amy speaks in #b first, and the later +v
    // frees her without another word. A refusal wipes both her speaking and her private message,
    // but does not bar her from earning it again.
    const Row rows[] = {
        {"spoke in the voiced channel", {":amy!~a@h PRIVMSG #a :hello"}, true},
        {"spoke where the bot has no voice", {":amy!~a@h PRIVMSG #b :hello"}, false},
        {"voiced there later", {":amy!~a@h PRIVMSG #b :hello", ":op!o@h MODE #b +v cpbot"}, true},
        {"the bot lost its voice", {":amy!~a@h PRIVMSG #a :hello", ":op!o@h MODE #a -v cpbot"}, false},
        {"she left", {":amy!~a@h PRIVMSG #a :hello", ":amy!~a@h PART #a"}, false},
        {"she left another channel", {":amy!~a@h PRIVMSG #a :hello", ":amy!~a@h PART #b"}, true},
        {"she was kicked", {":amy!~a@h PRIVMSG #a :hello", ":op!o@h KICK #a amy :out"}, false},
        {"she quit", {":amy!~a@h PRIVMSG #a :hello", ":amy!~a@h QUIT :bye"}, false},
        {"the bot parted", {":amy!~a@h PRIVMSG #a :hello", ":cpbot!~cp@h PART #a"}, false},
        {"a channel that is not configured",
         {":cpbot!~cp@h JOIN #other", ":s 353 cpbot = #other :+cpbot", ":amy!~a@h PRIVMSG #other :hi"},
         false},
        {"refused with 707 after speaking", {":amy!~a@h PRIVMSG #a :hello", "refused amy"}, false},
        {"refused with 707 after a private message",
         {":amy!~a@h PRIVMSG cpbot :hello", "refused amy"},
         false},
        {"refused, then she writes again", {"refused amy", ":amy!~a@h PRIVMSG cpbot :hello"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreeTargets targets = Tracker();
        FeedAll(targets, voiced);
        for (const std::string& line : row.lines) {
            // This is a marker for the loop, not an IRC line, since a refusal reaches the tracker
            // through Refused. With its space it is 8 characters long, so substr(8) leaves the
            // nick.
            if (line.starts_with("refused "))
                targets.Refused(line.substr(8));
            else
                FeedAll(targets, {line});
        }
        EXPECT_EQ(targets.Free("AMY"), row.free);
    }
    // A channel that refused a line is no longer taken for voiced.
    FreeTargets targets = Tracker();
    FeedAll(targets, voiced);
    ASSERT_TRUE(targets.Free("#a"));
    // Refused takes a channel as well as a nick, and has to find #a under another case.
    targets.Refused("#A");
    EXPECT_FALSE(targets.Free("#a"));
    // The speakers below need this voice too: without it SharesVoicedChannel would be false for s1
    // as well as for s0.
    FeedAll(targets, {":op!o@h MODE #a +v cpbot"});
    EXPECT_TRUE(targets.Free("#a")) << "voiced again";
    // Bounded: the speaker heard least lately is forgotten first.
    for (std::size_t i = 0; i <= FreeTargets::MaxSpeakers; ++i)
        FeedAll(targets, {":s" + std::to_string(i) + "!~s@h PRIVMSG #a :hi"});
    EXPECT_FALSE(targets.SharesVoicedChannel("s0"));
    EXPECT_TRUE(targets.SharesVoicedChannel("s1"));
}

}  // namespace
}  // namespace biocompat::bot
