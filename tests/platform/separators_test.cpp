#include "platform/separators.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace biocompat {
namespace {

// A fake environment for the lookup.
std::map<std::string, std::string> Environment;
const char* LookUp(const char* name)
{
    const auto found = Environment.find(name);
    return found == Environment.end() ? nullptr : found->second.c_str();
}

TEST(LocaleNameFor, FollowsThePosixOrder)
{
    struct Row {
        const char* name;
        std::map<std::string, std::string> environment;
        const char* expected;
    };
    const Row rows[] = {
        {"nothing set", {}, ""},
        {"LANG only", {{"LANG", "ru_RU.UTF-8"}}, "ru_RU.UTF-8"},
        {"category before LANG", {{"LANG", "en_US.UTF-8"}, {"LC_TIME", "ru_RU.UTF-8"}}, "ru_RU.UTF-8"},
        {"LC_ALL before all", {{"LC_ALL", "de_DE.UTF-8"}, {"LC_TIME", "ru_RU.UTF-8"}}, "de_DE.UTF-8"},
        {"empty values count as unset", {{"LC_ALL", ""}, {"LC_TIME", ""}, {"LANG", "ru_RU"}}, "ru_RU"},
        {"another category is not looked at", {{"LC_NUMERIC", "ru_RU"}}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Environment = row.environment;
        EXPECT_EQ(LocaleNameFor("LC_TIME", LookUp), row.expected);
    }
}

TEST(DateSeparatorOfFormat, FindsTheSeparator)
{
    EXPECT_EQ(DateSeparatorOfFormat("%d.%m.%Y"), '.');
    EXPECT_EQ(DateSeparatorOfFormat("%m/%d/%y"), '/');
    EXPECT_EQ(DateSeparatorOfFormat("%Y-%m-%d"), '-');
    EXPECT_EQ(DateSeparatorOfFormat("%Ey.%m.%d"), '.');
    EXPECT_EQ(DateSeparatorOfFormat("%d%m%Y"), 0);
    EXPECT_EQ(DateSeparatorOfFormat(""), 0);
}

TEST(ReadLocaleSeparators, FallsBackToTheRussianConventions)
{
    for (const char* name : {"", "C", "POSIX", "C.UTF-8", "C.utf8", "xx_NOWHERE.UTF-8"}) {
        SCOPED_TRACE(name);
        Environment = {{"LANG", name}};
        const Separators separators = ReadLocaleSeparators(LookUp);
        EXPECT_EQ(separators.date, '.');
        EXPECT_EQ(separators.decimal, ',');
    }
}

// Real locales, compiled by localedef into a scratch folder that LOCPATH names.
class InstalledLocales : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::filesystem::temp_directory_path() / ("biocompat-locales-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        for (const char* name : {"ru_RU", "en_US"}) {
            const std::string command = "localedef -i " + std::string(name) + " -f UTF-8 " +
                                        (folder_ / (std::string(name) + ".UTF-8")).string() +
                                        " >/dev/null 2>&1";
            built_ = std::system(command.c_str()) == 0 && built_;
        }
        setenv("LOCPATH", folder_.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("LOCPATH");
        std::filesystem::remove_all(folder_);
    }
    void SetUp() override
    {
        if (!built_) GTEST_SKIP() << "localedef could not build the test locales";
    }

    static inline std::filesystem::path folder_;
    static inline bool built_ = true;
};

TEST_F(InstalledLocales, RussianGivesFullStopAndComma)
{
    Environment = {{"LANG", "ru_RU.UTF-8"}};
    const Separators separators = ReadLocaleSeparators(LookUp);
    EXPECT_EQ(separators.date, '.');
    EXPECT_EQ(separators.decimal, ',');
}

TEST_F(InstalledLocales, EnglishGivesSlashAndFullStop)
{
    Environment = {{"LANG", "en_US.UTF-8"}};
    const Separators separators = ReadLocaleSeparators(LookUp);
    EXPECT_EQ(separators.date, '/');
    EXPECT_EQ(separators.decimal, '.');
}

TEST_F(InstalledLocales, CategoriesAreReadSeparately)
{
    Environment = {{"LC_TIME", "en_US.UTF-8"}, {"LC_NUMERIC", "ru_RU.UTF-8"}};
    const Separators separators = ReadLocaleSeparators(LookUp);
    EXPECT_EQ(separators.date, '/');
    EXPECT_EQ(separators.decimal, ',');
}

}  // namespace
}  // namespace biocompat
