// Everything the bot sends waits here, in lanes, so that what matters most
// goes first and a flood of what matters least cannot push it out:
//
//   Priority  PONG and QUIT: never wait, and have room of their own.
//   Control   registration, JOIN, PART, NICK, our own PING: first of the lanes
//             that wait; a line the same as one already waiting is sent once;
//             JOIN and PART lines are never refused for want of room.
//   ReadingNext  the later lines of a reading under way: first of the chat
//             lanes, never shed, so that a reading's lines stay together;
//             a busy notice that has waited its patience (0.5 s) still goes
//             before them, within its share.
//   PleaseWait  busy notices: next of the chat lanes, on the last token
//             too, so that whoever is told to wait hears it at once, up to
//             half of the budget; past that share, as a Notice.
//   PleaseWaitAgain  the same for senders who had a reading lately, except
//             while the reading of one who just asked and had none is next:
//             a sender asking again and again must not hold that one back.
//             It gives way for one reading's time at most.
//   Reading   the first line of a reading: after the notices to those who
//             are told to wait, never shed.
//   Reply     the plug-in's one-line replies to a command, by sender.
//   Notice    CTCP replies and the plug-in's other notices: the same line queued twice
//             for the same target is sent once (so too in PleaseWait), a stale
//             one is dropped, and these go first when the chat lanes are full.
//
// A server counts every line a client sends against one allowance, whatever
// the line is for, and kills a client past it ("Excess Flood"); so once the
// bot is registered every lane but Priority draws on one budget (a burst,
// then one line per interval), Reply and Notice leaving its last token to a
// reading. A notice may still take that token while a reading goes out
// when the reading's next line cannot come before the token is back (the
// plug-in paces its lines more than 2 s apart). Readings back to back, with
// a busy notice for everyone who asks meanwhile, need more than one line per
// 2 s: then the reading gives way, since the host makes its next idle call
// only once the reading's line and the notices within their share have gone
// (ReadingRoomAt). A flood of notices gets no more than that share: the
// readings keep at least half.
// Servers count registration apart: until then Control has a quicker bucket
// of its own, and registering starts the budget full.
// Whatever the lane, no two messages go to one channel or person within
// TargetGap: a line whose target had one moments ago waits, and the lines
// behind it to other targets may pass it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/bot/base/bot_clock.h"
#include "hosts/bot/policy/addressees.h"
#include "hosts/bot/policy/target_gaps.h"
#include "hosts/bot/policy/token_bucket.h"

namespace biocompat::bot {

enum class Lane { Priority, Control, ReadingNext, PleaseWait, PleaseWaitAgain, Reading, Reply, Notice };

// Which busy notices may go ahead of readings now.
enum class PromptNotices {
    All,
    NotAgain,  // not those of PleaseWaitAgain
    None,      // a sender logged in waits, whom notices to others must not hold back
};

class OutputQueue {
public:
    // No two messages to one target closer than this, by default: the
    // plug-in's own pacing, which exists so that a channel is not flooded.
    static constexpr Duration TargetGap = seconds(2);
    struct Settings {
        // The defaults stay under what common servers allow: four lines at
        // once, then one each 2 s, is what InspIRCd's default threshold
        // (10, a JOIN counting 2) lets through for good.
        int burst = 4;
        Duration interval = seconds(2);
        int registration_burst = 10;
        Duration registration_interval = seconds(1);
        std::size_t priority_room = 16;
        std::size_t control_room = 64;
        std::size_t reading_room = 16;
        std::size_t chat_room = 48;         // Reply and Notice together
        Duration reply_life = seconds(60);  // a reply older than this is stale
        Duration notice_life = seconds(20);
        Duration again_patience = seconds(10);  // PleaseWaitAgain gives way this long at most
        // A busy notice gives way to a reading's next line this long at most:
        // with a token each interval, told within 3 s.
        Duration prompt_patience = milliseconds(500);
        // No two messages to one channel or person closer than this.
        Duration target_gap = TargetGap;
    };

    struct Line {
        std::string text;
        Lane lane;
        std::string sender;  // whose event it answers (Reply, Notice); empty otherwise
        TimePoint queued;
        Addressees::Claim claim = 0;  // a line to a nick: for whoever held it when queued
    };

    // Whether a waiting chat line is no longer worth sending (the server
    // refused its reading or its target): it is dropped before its turn.
    using DropCheck = std::function<bool(const Line& line, TimePoint now)>;

    explicit OutputQueue(TimePoint now) : OutputQueue(now, Settings{}) {}
    OutputQueue(TimePoint now, Settings settings);

    // Queues a line (without its line end); false when it was refused, or
    // true also when it stood queued already (Notice). May shed older lines
    // to make room; those are counted in shed().
    bool Push(std::string text, Lane lane, std::string sender, TimePoint now);
    // The next line that may be sent at now, if any.
    std::optional<std::string> Pop(TimePoint now);
    // When Pop may next give a line, if anything waits for a token.
    std::optional<TimePoint> NextDue(TimePoint now);
    // When the plug-in may next be handed a waiting request, or asked for a
    // reading's first line: once the lines in ReadingNext, PleaseWait and
    // Reading are out.
    TimePoint ReadingRoomAt(TimePoint now);
    // When it may next be asked for a later line of a reading under way:
    // once the lines that go before it (Control, ReadingNext) are out, and
    // any first line of a reading that waits.
    TimePoint NextLineRoomAt(TimePoint now);

    // Which busy notices may go ahead of readings (their share).
    void set_prompt_notices(PromptNotices prompt) { prompt_notices_ = prompt; }
    // A fresh connection: full buckets and nothing queued.
    void Reset(TimePoint now);
    // The server registered the bot: from now on every lane draws on the
    // one budget, full at first.
    void Registered(TimePoint now);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Lines dropped so far: shed to make room, or stale when their turn came.
    std::size_t shed() const { return shed_; }

    // Takes the waiting Control lines that match out of the queue (JOINs a
    // reload makes out of date), in their order; they count as never sent.
    std::vector<std::string> TakeControl(const std::function<bool(std::string_view line)>& matches);
    // Which lane a line the bot builds itself belongs in (PONG, QUIT, or Control).
    static Lane LaneOf(std::string_view line);
    void SetDropCheck(DropCheck check) { drop_check_ = std::move(check); }
    // Who holds the nicks that lines wait for: each chat line to a nick goes
    // only to the person it was queued for, under the nick they hold when
    // its turn comes, or is dropped once they have left (counted in
    // dropped()). None: lines go to the nick they name.
    void UseAddressees(Addressees* addressees) { addressees_ = addressees; }
    // Told of each busy notice or reply dropped unsent, stale or shed for
    // room (not those the checks drop or hold back).
    using OnDropped = std::function<void(const Line& line)>;
    void SetOnDropped(OnDropped on_dropped) { on_dropped_ = std::move(on_dropped); }
    // Lines dropped so far by the drop check.
    std::size_t dropped() const { return dropped_; }
    // Whether a line whose turn has come is held back, not sent (a busy
    // notice that would spend a target the server has none of): asked of
    // each line as Pop is about to send it, never before, and such a line
    // is dropped without using the budget.
    using SendCheck = std::function<bool(const Line& line, TimePoint now)>;
    void SetSendCheck(SendCheck check) { send_check_ = std::move(check); }
    // Lines held back so far by the send check.
    std::size_t held_back() const { return held_back_; }

private:
    std::deque<Line>& LaneQueue(Lane lane);
    // What Reply and Notice need in the chat bucket: one more than a reading
    // needs, so that the last token is a reading's.
    int ReplyTokens() const { return budget_.burst() > 1 ? 2 : 1; }
    // What a Notice needs: one, when the reading going out cannot have its
    // next line before the token taken is back; else as a Reply. After
    // budget_.Available.
    int NoticeTokens() const;
    TokenBucket& ControlBucket() { return registered_ ? budget_ : registration_; }
    bool MakeChatRoom();
    void DropStale(TimePoint now);
    void DropRefused(TimePoint now);
    // Lines to someone who has left their nick since are dropped; those of
    // someone who took another follow them.
    void Readdress();
    // Whether line, waiting in PleaseWait, may go ahead of readings at now.
    bool Prompt(const Line& line, TimePoint now) const;
    // The first such line that has waited so long, or end().
    std::deque<Line>::iterator FirstPrompt(TimePoint now, Duration waited = {});
    // Moves the first line of ReadingNext that may go now to its front;
    // false when none may.
    bool NextLineFirst(TimePoint now);
    // When line may go for its target's sake (now or earlier: at once).
    TimePoint TargetFreeAt(const Line& line) const { return gaps_.FreeAt(line.text); }
    // The first line of lane whose target is free at now, or end().
    std::deque<Line>::iterator FirstFree(std::deque<Line>& lane, TimePoint now) const;
    // When the first line of lane may go for its target's sake.
    std::optional<TimePoint> SoonestFree(const std::deque<Line>& lane) const;
    // When the lines counted in queued all have their tokens.
    TimePoint RoomAfter(std::size_t queued, TimePoint now);

    Settings settings_;
    TokenBucket budget_;
    TokenBucket registration_;
    TokenBucket prompt_;  // PleaseWait's share: up to half the budget, ahead of readings
    PromptNotices prompt_notices_ = PromptNotices::All;
    bool registered_ = false;
    std::deque<Line> priority_, control_lines_, reading_next_, please_wait_, reading_, reply_, notice_;
    TargetGaps gaps_;
    Addressees* addressees_ = nullptr;
    std::optional<TimePoint> last_reading_;  // when a reading's latest line was queued
    std::size_t shed_ = 0;
    DropCheck drop_check_;
    OnDropped on_dropped_;
    std::size_t dropped_ = 0;
    SendCheck send_check_;
    std::size_t held_back_ = 0;
};

}  // namespace biocompat::bot
