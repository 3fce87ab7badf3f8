/*
 * Tests how date and decimal separators are chosen, first from a date format string and then from
 * a locale named in the environment. ReadLocaleSeparators takes its lookup function as an
 * argument, so the tests fill the shared Environment map before each call and leave the process's
 * variables alone. The exception is LOCPATH, which the InstalledLocales suite really sets, because
 * the C library itself reads it to find compiled locales.
 */
#include "platform/separators.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/skip_policy.h"
#include "support/test_locales.h"

namespace biocompat {
namespace {

// A fake environment for the lookup.
std::map<std::string, std::string> Environment;
// Answers as getenv does: null when the name is unset, an empty string when it is set to nothing.
// The pointer belongs to the map and dies when Environment is next assigned.
const char* LookUp(const char* name)
{
    const auto found = Environment.find(name);
    return found == Environment.end() ? nullptr : found->second.c_str();
}

TEST(DateSeparatorOfFormat, FindsTheSeparator)
{
    EXPECT_EQ(DateSeparatorOfFormat("%d.%m.%Y"), '.');
    EXPECT_EQ(DateSeparatorOfFormat("%m/%d/%y"), '/');
    EXPECT_EQ(DateSeparatorOfFormat("%Y-%m-%d"), '-');
    // The E modifier belongs to the conversion, so the separator is the dot after %Ey and not a
    // letter inside it.
    EXPECT_EQ(DateSeparatorOfFormat("%Ey.%m.%d"), '.');
    // Zero stands for no separator found, as with the empty format below.
    EXPECT_EQ(DateSeparatorOfFormat("%d%m%Y"), 0);
    EXPECT_EQ(DateSeparatorOfFormat(""), 0);
}

TEST(ReadLocaleSeparators, FallsBackToTheRussianConventions)
{
    for (const char* name : {"", "C", "POSIX", "C.UTF-8", "C.utf8", "xx_NOWHERE.UTF-8"}) {
        SCOPED_TRACE(name);
        Environment = {{"BIOCOMPAT_LOCALE", name}};
        const Separators separators = ReadLocaleSeparators(LookUp);
        EXPECT_EQ(separators.date, '.');
        // The C locale's own decimal sign is a point, so the comma proves that its conventions are
        // not used.
        EXPECT_EQ(separators.decimal, ',');
    }
}

// Real locales, compiled into a scratch folder that LOCPATH names.
class InstalledLocales : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (const auto folder = testing::TestLocaleFolder()) setenv("LOCPATH", folder->c_str(), 1);
    }
    static void TearDownTestSuite() { unsetenv("LOCPATH"); }
    void SetUp() override
    {
        // Rows that name en_US or ru_RU depend on the compiled locales.
        if (!testing::TestLocaleFolder()) BIOCOMPAT_SKIP("localedef could not build the test locales");
    }
};

// The locale the host runs in never changes the separators; only the one
// named for the plug-in does, and then for dates and decimals alike.
TEST_F(InstalledLocales, OnlyTheNamedLocaleCounts)
{
    struct Row {
        const char* name;
        std::map<std::string, std::string> environment;
        char date;
        char decimal;
    };
    // A named locale beats LC_ALL in both directions, and one that is C or not installed gives the
    // Russian pair instead of passing on to LANG.
    const Row rows[] = {
        {"nothing set", {}, '.', ','},
        {"LANG English", {{"LANG", "en_US.UTF-8"}}, '.', ','},
        {"LC_ALL English", {{"LC_ALL", "en_US.UTF-8"}}, '.', ','},
        {"LC_TIME English", {{"LC_TIME", "en_US.UTF-8"}}, '.', ','},
        {"LC_NUMERIC English", {{"LC_NUMERIC", "en_US.UTF-8"}}, '.', ','},
        {"all English",
         {{"LANG", "en_US.UTF-8"},
          {"LC_ALL", "en_US.UTF-8"},
          {"LC_TIME", "en_US.UTF-8"},
          {"LC_NUMERIC", "en_US.UTF-8"}},
         '.',
         ','},
        {"LANG Russian", {{"LANG", "ru_RU.UTF-8"}}, '.', ','},
        {"named Russian under English",
         {{"LC_ALL", "en_US.UTF-8"}, {"BIOCOMPAT_LOCALE", "ru_RU.UTF-8"}},
         '.',
         ','},
        {"named English", {{"BIOCOMPAT_LOCALE", "en_US.UTF-8"}}, '/', '.'},
        {"named English under Russian",
         {{"LC_ALL", "ru_RU.UTF-8"}, {"BIOCOMPAT_LOCALE", "en_US.UTF-8"}},
         '/',
         '.'},
        {"named but not installed",
         {{"LANG", "en_US.UTF-8"}, {"BIOCOMPAT_LOCALE", "xx_NOWHERE.UTF-8"}},
         '.',
         ','},
        {"named C", {{"LANG", "en_US.UTF-8"}, {"BIOCOMPAT_LOCALE", "C"}}, '.', ','},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the whole map, so no variable from the row before lingers.
        Environment = row.environment;
        const Separators separators = ReadLocaleSeparators(LookUp);
        EXPECT_EQ(separators.date, row.date);
        EXPECT_EQ(separators.decimal, row.decimal);
    }
}

}  // namespace
}  // namespace biocompat
