// FairShare against its table of cases (fair_share_cases.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/common/fair_share.h"
#include "support/fake_clock.h"

namespace biocompat::host {
namespace {

using TimePoint = FairShare::TimePoint;

using biocompat::testing::LateStart;

// One timed line of the table. In "5 wait amy = kept1" the seconds are 5, the verb is wait, the
// one argument is amy and the expected answer is kept1.
struct Step {
    int line = 0;
    double seconds = 0;
    std::string verb;
    std::vector<std::string> arguments;
    // Stays empty when the line has no "=", which asserts that the verb gives no answer at all.
    std::optional<std::string> expected;
};

// The settings start from their defaults, and "set" lines replace single fields.
struct Case {
    std::string name;
    FairShareSettings settings;
    std::vector<Step> steps;
};

// Reads the table from top to bottom, adding each "set" or step line to the latest "case" line
// above it. Malformed input throws, so a bad table stops the test.
std::vector<Case> ReadCases(const std::string& path)
{
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::vector<Case> cases;
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        // Counted before blank lines and comments are skipped, so the numbers match the file as an
        // editor shows it.
        ++number;
        if (line.empty() || line.starts_with('#')) continue;
        if (line.starts_with("case ")) {
            cases.push_back({line.substr(5), {}, {}});
            continue;
        }
        // Guards the calls to cases.back() below, which are undefined on an empty vector.
        if (cases.empty()) throw std::runtime_error("a step before any case, line " + std::to_string(number));
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "set") {
            std::string key, value;
            words >> key >> value;
            FairShareSettings& settings = cases.back().settings;
            // Parses only when called: prefer_accounts takes a word such as "yes", on which
            // std::stod would throw.
            const auto seconds = [&] {
                return std::chrono::duration_cast<FairShareSettings::Duration>(
                    std::chrono::duration<double>(std::stod(value)));
            };
            if (key == "most_waiting")
                settings.most_waiting = std::stoul(value);
            else if (key == "reading_time")
                settings.reading_time = seconds();
            else if (key == "wait")
                settings.wait = seconds();
            else if (key == "cooldown")
                settings.reading_cooldown = seconds();
            else if (key == "prefer_accounts")
                settings.prefer_accounts = value == "yes";
            else
                throw std::runtime_error("no setting " + key + ", line " + std::to_string(number));
            // Settings hold for the whole case wherever they stand in it, since the test builds
            // its FairShare only after the table is read.
            continue;
        }
        Step step;
        step.line = number;
        step.seconds = std::stod(first);
        words >> step.verb;
        for (std::string word; words >> word;) {
            // Ends the arguments. Just one word is read after it, so an expected answer can't
            // contain spaces.
            if (word == "=") {
                std::string expected;
                words >> expected;
                step.expected = expected;
                break;
            }
            step.arguments.push_back(word);
        }
        cases.back().steps.push_back(std::move(step));
    }
    return cases;
}

// The first argument is the nick, and at(0) throws if it is missing. The rest may come in any
// order, and a word of no known form is ignored.
Asker AskerOf(const std::vector<std::string>& arguments)
{
    Asker asker{.origin = "net", .nick = arguments.at(0), .account = {}, .place = "#c"};
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word.starts_with("a:")) {
            asker.account = word.substr(2);
            // The identity keeps its prefix: "a:x" gives account "x" and identity "a:x". Assigning
            // without a check lets an account replace an identity taken from an address.
            asker.identity = word;
        } else if (word.starts_with("h:")) {
            asker.address = word.substr(2);
            // Fills only an empty identity, so the account wins whichever of the two words comes
            // first.
            if (asker.identity.empty()) asker.identity = word;
        } else if (word.starts_with("o:")) {
            asker.origin = word.substr(2);
        } else if (word.starts_with('@')) {
            asker.place = word.substr(1);
        } else if (word == "trusted") {
            asker.trusted = true;
        } else if (word == "settled") {
            asker.settled = true;
        }
    }
    return asker;
}

// Puts a verdict into the table's words, with the place attached when the request is in the list:
// Kept at place 2 becomes "kept2".
std::string Said(const WaitVerdict& verdict)
{
    switch (verdict.outcome) {
        case WaitVerdict::Kept:
            return "kept" + std::to_string(verdict.place);
        case WaitVerdict::StillKept:
            return "still" + std::to_string(verdict.place);
        case WaitVerdict::NotKept:
            return "unkept";
        case WaitVerdict::NotKeptQuiet:
            return "quiet";
    }
    return "?";
}

TEST(FairShare, RunsTheSharedTableOfCases)
{
    const auto cases = ReadCases(BIOCOMPAT_FAIR_SHARE_CASES);
    // A table with no cases would otherwise pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        // Each case starts with fresh state, which its steps then share in file order.
        FairShare fair(one.settings);
        for (const Step& step : one.steps) {
            SCOPED_TRACE("line " + std::to_string(step.line));
            const TimePoint now = LateStart + std::chrono::duration_cast<TimePoint::duration>(
                                                  std::chrono::duration<double>(step.seconds));
            // Remains empty for reading, forget and forget_origin, so an "=" on those steps fails
            // the comparison, as does leaving it off a verb that answers.
            std::optional<std::string> got;
            if (step.verb == "reading") {
                fair.ReadingFor(AskerOf(step.arguments), now);
            } else if (step.verb == "wait") {
                WaitingRequest request;
                request.asker = AskerOf(step.arguments);
                // The plug-in busy with a reading just begun.
                got = Said(fair.Wait(std::move(request), now, one.settings.reading_time));
            } else if (step.verb == "first") {
                got = fair.WaitingGoFirst(AskerOf(step.arguments), now) ? "yes" : "no";
            } else if (step.verb == "take") {
                const auto next = fair.TakeNext(now);
                got = next ? next->asker.nick : "none";
            } else if (step.verb == "waiting") {
                got = std::to_string(fair.Waiting(now));
            } else if (step.verb == "forget") {
                fair.Forget(AskerOf(step.arguments));
            } else if (step.verb == "forget_origin") {
                fair.ForgetOrigin(step.arguments.at(0));
            } else {
                // Returns from the whole test, so later cases don't run, whereas a mismatch below
                // is recorded and the steps go on.
                FAIL() << "no step " << step.verb;
            }
            EXPECT_EQ(got, step.expected);
        }
    }
}

}  // namespace
}  // namespace biocompat::host
