/*
 * Turns the text of a compatibility command into its answer. ParseRequest yields either two day
 * numbers or one RequestProblem. A problem becomes a single PRIVMSG line in the reply, while good
 * dates pass through ComputeReading to ComposeReading. The date separator and current year are
 * fetched in HandleRequest and handed down as arguments, so parsing itself reads neither.
 */
#include "compatibility/command.h"

#include "compatibility/cycles.h"
#include "compatibility/reading.h"
#include "host_interface/module_state.h"
#include "host_interface/text.h"
#include "platform/clock.h"
#include "platform/cp1251_literal.h"

namespace biocompat {
namespace {

constexpr auto UsageText = ToCp1251(
    u8" :Пример: \x03"
    u8"13!CP 11.11.1981 12.12.1980\x03 - расчет совместимости двух человек");
constexpr auto FormatText = ToCp1251(
    u8" :\x03"
    u8"04Даты должны быть в полном формате дд.мм.гггг, н-р, 11.11.1981");
constexpr auto FirstDateText = ToCp1251(
    u8" :\x03"
    u8"04Первая дата не распознана!");
constexpr auto SecondDateText = ToCp1251(
    u8" :\x03"
    u8"04Вторая дата не распознана!");

constexpr std::size_t MinimumDateLength = 10;

}  // namespace

// The checks run in a fixed order and the first failure decides the answer, so two bad dates
// report only the first. The command word is skipped without being checked.
ParsedRequest ParseRequest(std::string_view text, char date_separator, int current_year)
{
    // The command word and whatever is glued to it go with the first blank.
    const std::size_t after_word = text.find(Blank);
    if (after_word == std::string_view::npos) return RequestProblem::Usage;
    text.remove_prefix(after_word + 1);

    const std::size_t after_first = text.find(Blank);
    if (after_first == std::string_view::npos) return RequestProblem::Usage;
    const std::string_view FirstDate = text.substr(0, after_first);
    const std::string_view SecondDate = Trim(text.substr(after_first + 1));

    // Length is tested before reading, so 1.1.1981, with 8 characters, is answered with the format
    // hint and not as an unreadable date.
    if (FirstDate.size() < MinimumDateLength || SecondDate.size() < MinimumDateLength)
        return RequestProblem::Format;
    const auto D1 = ReadDate(FirstDate, date_separator, current_year);
    if (!D1) return RequestProblem::FirstDateUnreadable;
    const auto D2 = ReadDate(SecondDate, date_separator, current_year);
    if (!D2) return RequestProblem::SecondDateUnreadable;
    return RequestDates{*D1, *D2};
}

void ProblemReply(CountedString& reply, RequestProblem problem)
{
    Assign(reply, "PRIVMSG ");
    Append(reply, View(ReplyTarget));
    // There is no default branch: a new RequestProblem needs its own case, or the reply ends after
    // the target.
    switch (problem) {
        case RequestProblem::Usage:
            Append(reply, UsageText);
            break;
        case RequestProblem::Format:
            Append(reply, FormatText);
            break;
        case RequestProblem::FirstDateUnreadable:
            Append(reply, FirstDateText);
            break;
        case RequestProblem::SecondDateUnreadable:
            Append(reply, SecondDateText);
            break;
    }
}

void HandleRequest(CountedString& reply, std::string_view text)
{
    const ParsedRequest parsed = ParseRequest(text, LocaleSeparators.date, CurrentYear());
    if (const auto* problem = std::get_if<RequestProblem>(&parsed)) {
        ProblemReply(reply, *problem);
        return;
    }
    // The variant can hold nothing but dates here, so this get cannot throw.
    const auto& dates = std::get<RequestDates>(parsed);
    ComposeReading(ComputeReading(dates.D1, dates.D2));
    reply.length = 0;
}

}  // namespace biocompat
