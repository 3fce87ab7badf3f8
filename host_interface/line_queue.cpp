/*
 * Hands queued reply lines out one call at a time. QueueLine fills LineQueue, StartRelease sets
 * QueuePosition to 1, and from then on each ReleaseStep that ReleaseDue permits sends the line at
 * that position and moves on.
 */
#include "host_interface/line_queue.h"

#include "host_interface/module_state.h"
#include "host_interface/text.h"
#include "platform/clock.h"
#include "platform/cp1251_literal.h"

namespace biocompat {
namespace {

constexpr auto BusyText = ToCp1251(u8" :Подождите, выполняется предыдущий запрос!");

}  // namespace

void QueueLine(std::string line) { LineQueue.push_back(std::move(line)); }

void StartRelease() { QueuePosition = 1; }

bool ReleaseDue(const CountedString& sixth)
{
    // Cheapest test first: idle calls with nothing queued are the common case.
    return QueuePosition > 0 && IsBlankText(View(sixth)) &&
           MonotonicMilliseconds() - LastReleaseTime > ReleaseSpacingMilliseconds;
}

void ReleaseStep(CountedString& reply)
{
    LastReleaseTime = MonotonicMilliseconds();
    // With two lines queued, positions 1 and 2 send them; position 3 ends here, sends nothing and
    // lets a new command in.
    if (QueuePosition > LineQueue.size()) {
        QueuePosition = 0;
        LineQueue.clear();
        reply.length = 0;
        return;
    }
    Assign(reply, LineQueue[QueuePosition - 1]);
    ++QueuePosition;
}

void BusyNotice(CountedString& reply, std::string_view sender)
{
    Assign(reply, "NOTICE ");
    Append(reply, TargetWord(sender));
    Append(reply, BusyText);
}

}  // namespace biocompat
