// The order in which one call to Answer is handled, and the reply target.
#include <gtest/gtest.h>

#include "host_interface/module_state.h"
#include "support/cp1251.h"
#include "support/plugin_fixture.h"

namespace biocompat {
namespace {

using testing::Cp1251;

class CallHandling : public testing::PluginTest {};

// Starts at the blank before the colon, so a test puts "PRIVMSG" and the target in front of it.
const std::string UsageTail = Cp1251(
    " :Пример: \x03"
    "13!CP 11.11.1981 12.12.1980\x03 - расчет совместимости двух человек");

TEST_F(CallHandling, IdleCallWithNothingQueuedChangesNothing)
{
    // Ordinary text gets no reply but still sets the target, which the idle call must then leave
    // alone.
    Say("hello", "#chan");
    EXPECT_EQ(Idle(), "");
    EXPECT_EQ(Target(), "#chan");
    EXPECT_EQ(QueuePosition, 0u);
    EXPECT_TRUE(LineQueue.empty());
}

struct TargetCase {
    const char* name;
    const char* destination;
    const char* sender;
    const char* expected_target;
};

// A destination beginning with '#' or '&' is itself the target; otherwise the reply goes to the
// sender. The chosen name ends at the first blank or line end, so "#chan\r\nQUIT :bye" gives
// "#chan" and the rest cannot become a second command in the reply.
const TargetCase TargetCases[] = {
    {"channel", "#chan", "bob", "#chan"},
    {"local channel", "&ops", "bob", "&ops"},
    {"private message", "biocompat", "bob", "bob"},
    {"empty destination keeps the target", "", "carol", "#before"},
    {"a second parameter is cut off", "#chan QUIT", "bob", "#chan"},
    {"a line end is cut off", "#chan\r\nQUIT :bye", "bob", "#chan"},
    {"a smuggled command in the sender", "biocompat", "bob\rJOIN #x", "bob"},
    // A target beginning with ':' would be read as the text of the reply.
    {"a sender beginning with ':'", "biocompat", ":xyz", ""},
    {"a sender of colons and a word", "biocompat", "::xyz QUIT", ""},
    {"a destination beginning with ':' is no channel", ":#chan", "bob", "bob"},
    {"a colon after the first character is kept", "#a:b", "bob", "#a:b"},
};

TEST_F(CallHandling, SetsReplyTargetFromEveryMessage)
{
    for (const auto& row : TargetCases) {
        SCOPED_TRACE(row.name);
        // Gives every row the same known target first. Without it the row with the empty
        // destination would see what the row before it had left.
        Say("hi", "#before", "someone");
        EXPECT_EQ(Say("just chatting", row.destination, row.sender), "");
        EXPECT_EQ(Target(), row.expected_target);
    }
}

// Bold, a colour and a reset leave nothing once the codes are removed. Such a message is dropped
// before the target is set, unlike ordinary chat, so #other does not replace #chan.
TEST_F(CallHandling, TextOfFormattingCodesOnlyIsIgnoredEntirely)
{
    Say("hi", "#chan");
    EXPECT_EQ(Say("\x02\x03"
                  "04\x0f",
                  "#other"),
              "");
    EXPECT_EQ(Target(), "#chan");
}

// A command without dates is answered with the usage line. As no target is known, "PRIVMSG " and
// the blank that opens the tail meet, which leaves the target empty.
TEST_F(CallHandling, RepliesBeforeAnyTargetCarryAnEmptyOne)
{
    EXPECT_EQ(Say("!CP", ""), "PRIVMSG " + UsageTail);
}

// Codes are taken out before the command is looked for, and its letters may be small or capital.
TEST_F(CallHandling, CommandTypedInColourAndBoldIsRecognised)
{
    EXPECT_EQ(Say("\x02\x03"
                  "04!cp\x02",
                  "#chan"),
              "PRIVMSG #chan" + UsageTail);
}

// The text holds a complete request, but the word before it makes it ordinary chat: no reply and
// nothing queued.
TEST_F(CallHandling, CommandMustStandAtTheBeginning)
{
    EXPECT_EQ(Say("hello !CP 11.11.1981 12.12.1980"), "");
    EXPECT_EQ(QueuePosition, 0u);
}

TEST_F(CallHandling, AcceptedRequestQueuesItsLinesWithAnEmptyReply)
{
    EXPECT_EQ(Say("!CP 11.11.1981 12.12.1980"), "");
    EXPECT_EQ(QueuePosition, 1u);
    EXPECT_EQ(LineQueue.size(), 3u);
}

TEST_F(CallHandling, InputsAreNeverWritten)
{
    const CountedString text = testing::Counted("!CP 11.11.1981 12.12.1980"),
                        destination = testing::Counted("#chan"), sender = testing::Counted("bob"),
                        other = testing::Counted("x");
    // A copy from before the call, so that the comparison covers the whole structure, including
    // the length and the bytes behind the text.
    const CountedString text_before = text;
    CountedString reply{};
    // The host may pass the same buffer for several inputs; only Reply is written.
    Answer(&reply, &text, &destination, &sender, &other, &other, &other);
    EXPECT_EQ(std::memcmp(&text, &text_before, sizeof text), 0);
    EXPECT_EQ(std::string(destination.text, destination.length), "#chan");
    EXPECT_EQ(std::string(sender.text, sender.length), "bob");
}

TEST_F(CallHandling, MissingBuffersCountAsEmpty)
{
    CountedString reply{};
    // A leftover length that the call has to overwrite; otherwise the host would read nine
    // characters as a reply.
    reply.length = 9;
    Answer(&reply, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(reply.length, 0);
    // Even the reply buffer may be null. There is no result to check; the test passes if the call
    // returns.
    Answer(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace biocompat
