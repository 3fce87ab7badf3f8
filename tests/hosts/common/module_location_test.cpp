/*
 * Checks how InstalledPluginFor gets from an adapter's path to the plug-in's path. The fixture
 * builds a temporary tree with short text files in place of both libraries, so only paths and
 * links matter. One test reaches the adapter through symbolic links, the other through a real copy
 * outside the prefix.
 */
#include "hosts/common/module_location.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace biocompat::host {
namespace {

namespace fs = std::filesystem;

// A prefix with the plug-in in lib/ and an adapter two folders below it.
class ModuleLocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "biocompat-location-XXXXXX").string();
        // mkdtemp replaces the X's in pattern itself, so the string must be writable and holds the
        // real folder name only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        adapter_ = root_ / "prefix" / "lib" / "weechat" / "plugins" / "biocompat.so";
        fs::create_directories(root_ / "prefix" / "lib" / "weechat" / "plugins");
        fs::create_directories(root_ / "elsewhere");
        std::ofstream(root_ / "prefix" / "lib" / "libbiocompat.so") << "plug-in";
        std::ofstream(adapter_) << "adapter";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path adapter_;
};

TEST_F(ModuleLocation, FindsThePlugInOfTheAdaptersOwnPrefixThroughLinks)
{
    const std::string installed = (root_ / "prefix" / "lib" / "libbiocompat.so").string();
    // The 2 counts folders up from the adapter's own: plugins, then weechat, then lib.
    EXPECT_EQ(InstalledPluginFor(adapter_.string(), 2), installed);
    // A link to the adapter, and a link to a folder on the way, lead to the same prefix.
    fs::create_symlink(adapter_, root_ / "elsewhere" / "biocompat.so");
    EXPECT_EQ(InstalledPluginFor((root_ / "elsewhere" / "biocompat.so").string(), 2), installed);
    fs::create_directory_symlink(root_ / "prefix", root_ / "linked-prefix");
    EXPECT_EQ(InstalledPluginFor(
                  (root_ / "linked-prefix" / "lib" / "weechat" / "plugins" / "biocompat.so").string(), 2),
              installed);
}

TEST_F(ModuleLocation, ACopyAwayFromItsPrefixFallsBackToTheConfiguredPrefixOrTheLoadersSearch)
{
    // A copy has no link back: two up from elsewhere is the temporary folder, where the fixture
    // puts no plug-in.
    fs::copy_file(adapter_, root_ / "elsewhere" / "biocompat.so");
    const std::string found = InstalledPluginFor((root_ / "elsewhere" / "biocompat.so").string(), 2);
    EXPECT_NE(found, (root_ / "prefix" / "lib" / "libbiocompat.so").string());
    // Which fallback applies depends on the machine, so either passes.
    EXPECT_TRUE(found == "libbiocompat.so" || (fs::path(found).is_absolute() && fs::exists(found))) << found;
    EXPECT_EQ(InstalledPluginFor(std::string(), 2), found);
}

}  // namespace
}  // namespace biocompat::host
