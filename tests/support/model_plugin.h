// A model of the plug-in for tests of many readings at once, on a fake
// clock: a request while it is free queues three lines, "line K of SENDER",
// for the channel it came from (or for the sender, in private), and one
// while it is busy is told to wait; an idle call more than 2000 ms after
// the last release gives the next line, and the one after the last ends
// the answer. One object is one loaded copy.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "hosts/common/plugin_driver.h"
#include "hosts/common/plugin_library.h"
#include "hosts/common/reply_line.h"

namespace biocompat::testing {

class ModelPlugin {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // now: the test's clock, read at every call.
    explicit ModelPlugin(const TimePoint& now) : now_(now), last_(now - std::chrono::hours(1)) {}

    host::AnswerCall Answer()
    {
        return [this](const host::PluginCall& call) -> std::string {
            if (!call.user_host.empty()) {
                if (!host::IsPluginRequest(call.text)) return {};
                if (position_ != 0)
                    return "NOTICE " + std::string(call.sender) + " :" + std::string(host::BusyNoticeText);
                const std::string target(call.destination.starts_with('#') ? call.destination : call.sender);
                for (std::size_t line = 0; line < lines_.size(); ++line)
                    lines_[line] = "PRIVMSG " + target + " :line " + std::to_string(line + 1) + " of " +
                                   std::string(call.sender);
                position_ = 1;
                return {};
            }
            if (position_ == 0 || now_ - last_ <= std::chrono::milliseconds(2000)) return {};
            last_ = now_;
            if (position_ > lines_.size()) {
                position_ = 0;
                return {};
            }
            return lines_[position_++ - 1];
        };
    }

private:
    const TimePoint& now_;
    TimePoint last_;
    std::array<std::string, 3> lines_;
    std::size_t position_ = 0;
};

}  // namespace biocompat::testing
