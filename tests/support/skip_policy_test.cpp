/*
 * Checks the skip policy against the real README and under chosen values of the two environment
 * variables. The fixture saves both variables before a test and restores them afterwards, since
 * the policy reads the environment of the whole test process.
 */
#include "support/skip_policy.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace biocompat::testing {
namespace {

// CI and BIOCOMPAT_NO_SKIPS as a row gives them, put back afterwards.
class SkipPolicyTest : public ::testing::Test {
protected:
    // The values are copied into strings because a later setenv may invalidate what getenv
    // returned.
    void SetUp() override
    {
        for (const char* name : {"CI", "BIOCOMPAT_NO_SKIPS"})
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    void TearDown() override
    {
        // Clearing both first leaves a variable that was unset before the test unset again; only
        // saved ones are put back.
        Set(nullptr, nullptr);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // A null pointer removes the variable, which differs from setting it to an empty string.
    static void Set(const char* ci, const char* no_skips)
    {
        const auto put = [](const char* name, const char* value) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        };
        put("CI", ci);
        put("BIOCOMPAT_NO_SKIPS", no_skips);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SkipPolicyTest, ReadmeNamesTheReasonsTestsUse)
{
    for (std::string_view reason : {NotRoot, BuildTreeOpenToOthers, LoopbackOnly}) {
        SCOPED_TRACE(std::string(reason));
        EXPECT_TRUE(ReadmeAllowsSkip(reason));
    }
    // A reason that the README does not list must be turned down, or the checks above would prove
    // nothing.
    EXPECT_FALSE(ReadmeAllowsSkip("localedef could not build the test locales"));
    EXPECT_FALSE(ReadmeAllowsSkip("not running"));  // a whole reason, not the start of one
}

TEST_F(SkipPolicyTest, SkipsFailInCiAndUnderMakeTestUnlessNamed)
{
    struct Row {
        const char* name;
        const char* ci;
        const char* no_skips;
        std::string_view reason;
        bool refused;
    };
    // The last two rows also depend on the README naming their reasons, which the test above
    // checks by itself.
    const Row rows[] = {
        {"outside CI anything skips", nullptr, nullptr, "no such program here", false},
        {"CI=false is not CI", "false", nullptr, "no such program here", false},
        {"in CI an unnamed reason fails", "true", nullptr, "no such program here", true},
        {"under make test too", nullptr, "1", "no such program here", true},
        {"a named reason skips in CI", "true", nullptr, NotRoot, false},
        {"and under make test", nullptr, "1", BuildTreeOpenToOthers, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Sets both variables for each row, so nothing carries over from the row before.
        Set(row.ci, row.no_skips);
        const auto refusal = SkipRefusal(row.reason);
        EXPECT_EQ(refusal.has_value(), row.refused);
        if (refusal) {
            // The refusal has to quote the reason, or a failed run would not say what was lacking.
            EXPECT_NE(refusal->find(std::string(row.reason)), std::string::npos) << *refusal;
        }
    }
}

}  // namespace
}  // namespace biocompat::testing
