// Recognising the compatibility command and reading its two dates.
#pragma once

#include <string_view>
#include <variant>

#include "compatibility/command_word.h"
#include "compatibility/date_reader.h"
#include "host_interface/answer.h"

namespace biocompat {

enum class RequestProblem { Usage, Format, FirstDateUnreadable, SecondDateUnreadable };

struct RequestDates {
    DayNumber D1;
    DayNumber D2;
};

using ParsedRequest = std::variant<RequestProblem, RequestDates>;

ParsedRequest ParseRequest(std::string_view text, char date_separator, int current_year);

// The reply line for a malformed request, addressed to ReplyTarget.
void ProblemReply(CountedString& reply, RequestProblem problem);

// Answers a command: one problem reply, or a reading placed in the line
// queue with an empty reply.
void HandleRequest(CountedString& reply, std::string_view text);

}  // namespace biocompat
