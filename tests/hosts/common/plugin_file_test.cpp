// The plug-in file as a host meets it: changed, cut short or removed while
// it is loaded, and every way it can be unusable before.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "hosts/common/plugin_library.h"

namespace biocompat::host {
namespace {

const PluginCall UsageRequest{"!CP", "#chan", "bob", "PRIVMSG", "bob@host", ""};

class PluginFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "biocompat-plugin-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        copy_ = (folder_ / "libbiocompat.so").string();
        std::filesystem::copy_file(BIOCOMPAT_PLUGIN, copy_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Bytes() const
    {
        std::ifstream in(BIOCOMPAT_PLUGIN, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Writes TEXT over the file in place, as `cp new old` or a careless
    // editor does: the same inode, which the loader may still be mapping.
    void Overwrite(const std::string& text, bool truncate) const
    {
        const int fd = ::open(copy_.c_str(), O_WRONLY | (truncate ? O_TRUNC : 0));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    std::string LoadError(const std::string& path) const
    {
        try {
            PluginLibrary plugin(path);
        } catch (const PluginError& error) {
            return error.what();
        }
        return "loaded";
    }

    std::filesystem::path folder_;
    std::string copy_;
};

// The code and data a host runs are its own copy: what happens to the file
// afterwards (today's loader would die of SIGBUS or SIGSEGV on the first two)
// changes nothing, and a later load takes the file as it is then.
TEST_F(PluginFileTest, ALoadedPluginOutlivesChangesToItsFile)
{
    struct Row {
        const char* name;
        std::function<void()> change;
        const char* next_load;  // what loading the file again says
    };
    const std::size_t size = Bytes().size();
    const Row rows[] = {
        {"cut to nothing", [&] { Overwrite("", true); }, "too short for its header"},
        {"zeroed in place", [&] { Overwrite(std::string(size, '\0'), false); }, "not an ELF file"},
        {"cut to its first 5000 bytes", [&] { ::truncate(copy_.c_str(), 5000); }, "ends past the end"},
        {"removed", [&] { std::filesystem::remove(copy_); }, "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(copy_);
        std::filesystem::copy_file(BIOCOMPAT_PLUGIN, copy_);
        PluginLibrary plugin(copy_);
        const std::string before = plugin.Call(UsageRequest);
        ASSERT_TRUE(before.starts_with("PRIVMSG #chan :")) << before;
        row.change();
        EXPECT_EQ(plugin.Idle(), "");
        EXPECT_EQ(plugin.Call(UsageRequest), before);
        EXPECT_NE(LoadError(copy_).find(row.next_load), std::string::npos) << LoadError(copy_);
    }
}

// Two loads of one file are two copies, each with its own state, and one
// that ends leaves the other running.
TEST_F(PluginFileTest, EachLoadIsACopyOfItsOwn)
{
    auto first = std::make_unique<PluginLibrary>(copy_);
    PluginLibrary second(copy_);
    const std::string reply = first->Call(UsageRequest);
    first.reset();
    EXPECT_EQ(second.Call(UsageRequest), reply);
    PluginLibrary third(copy_);  // may take the first one's descriptor number
    EXPECT_EQ(third.Call(UsageRequest), reply);
}

TEST_F(PluginFileTest, SaysWhyAFileCannotBeLoaded)
{
    const std::string text = (folder_ / "notes.txt").string();
    std::ofstream(text) << "not a library\n";
    const std::string fifo = (folder_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string cut = (folder_ / "cut.so").string();
    std::ofstream(cut, std::ios::binary) << Bytes().substr(0, 5000);
    struct Row {
        std::string path;
        const char* reason;
    };
    const Row rows[] = {
        {(folder_ / "missing.so").string(), "No such file or directory"},
        {folder_.string(), "not a regular file"},
        {fifo, "not a regular file"},  // and the load does not hang on it
        {text, "not an ELF file"},
        {cut, "cut short: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string error = LoadError(row.path);
        EXPECT_EQ(error.rfind("cannot load the plug-in " + row.path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        try {
            CheckPluginWithoutLoading(row.path);
            ADD_FAILURE() << "the check passed";
        } catch (const PluginError& check) {
            EXPECT_EQ(check.what(), error);
        }
    }
}

// A file the host's user may not read, told as such; as root, the load runs
// in a child that has given up root for nobody.
TEST_F(PluginFileTest, SaysThatAnUnreadableFileIsUnreadable)
{
    ASSERT_EQ(::chmod(copy_.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        if (::geteuid() == 0) ::_exit(3);
        if (::getuid() != 0) ::chmod(copy_.c_str(), 0);  // run as a user: the owner may not read it either
        const std::string error = LoadError(copy_);
        (void)!::write(pipe_ends[1], error.data(), error.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string error;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) error.append(buffer, got);
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop root";
    EXPECT_EQ(error, "cannot load the plug-in " + copy_ + ": Permission denied");
}

}  // namespace
}  // namespace biocompat::host
