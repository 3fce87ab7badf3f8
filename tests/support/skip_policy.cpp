/*
 * Decides whether a skip stands or becomes a failure, from two environment variables and the list
 * in the README. SkipText and SkipResult both go through SkipRefusal, so message and outcome
 * agree.
 */
#include "support/skip_policy.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace biocompat::testing {
namespace {

// The null checks come first because a string_view must not be built from a null pointer.
bool SkipsFail()
{
    const char* ci = std::getenv("CI");
    const char* no_skips = std::getenv("BIOCOMPAT_NO_SKIPS");
    return (ci && std::string_view(ci) == "true") || (no_skips && std::string_view(no_skips) == "1");
}

}  // namespace

bool ReadmeAllowsSkip(std::string_view reason)
{
    // A README that cannot be opened reads as empty text, so it allows no reason.
    std::ifstream readme(BIOCOMPAT_README);
    std::stringstream text;
    text << readme.rdbuf();
    // Each reason is a list item of its own: "- `REASON`: why".
    return text.str().find("\n- `" + std::string(reason) + "`:") != std::string::npos;
}

std::optional<std::string> SkipRefusal(std::string_view reason)
{
    // The README is read only where skips fail.
    if (!SkipsFail() || ReadmeAllowsSkip(reason)) return std::nullopt;
    return "would skip (" + std::string(reason) +
           "), which fails under CI=true and make test: README.md does not name this reason";
}

std::string SkipText(std::string_view reason) { return SkipRefusal(reason).value_or(std::string(reason)); }

::testing::TestPartResult::Type SkipResult(std::string_view reason)
{
    return SkipRefusal(reason) ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace biocompat::testing
