// When a test may be skipped. Outside CI any test that cannot run here is
// skipped, saying why. In CI (CI=true) and under make test
// (BIOCOMPAT_NO_SKIPS=1) a skip is a failure, unless its reason is one that
// README.md names under "Tests that may be skipped": what no package can
// give, such as running as root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace biocompat::testing {

// The reasons README.md names.
inline constexpr std::string_view NotRoot = "not running as root";
inline constexpr std::string_view BuildTreeOpenToOthers = "the build tree is open to others";
inline constexpr std::string_view LoopbackOnly = "no IPv4 address but loopback";

// Why a skip for REASON must fail instead; nothing when it may skip.
std::optional<std::string> SkipRefusal(std::string_view reason);

// What the skip says, and whether it is a skip or a failure.
std::string SkipText(std::string_view reason);
::testing::TestPartResult::Type SkipResult(std::string_view reason);

// Whether README.md (as built in) names REASON as one a test may skip for.
bool ReadmeAllowsSkip(std::string_view reason);

}  // namespace biocompat::testing

// Skips the test for REASON (a string), or fails it where skips fail; more
// text may follow with <<. As GTEST_SKIP, it returns from the test.
#define BIOCOMPAT_SKIP(reason)                                                                   \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::biocompat::testing::SkipText(reason).c_str(), \
                             ::biocompat::testing::SkipResult(reason))
