/*
 * Checks what UntrustedFileProblem and PrivateFileProblem accept, using real files, folders and
 * links with chosen modes and owners. The fixture makes a scratch folder for each test and removes
 * it afterwards. The table's rows build their path in that folder one at a time, and it is emptied
 * between rows, so names such as "a" and "open" can recur with other modes. Rows that need root
 * are left out for other users and named in a skip at the end.
 */
#include "hosts/bot/base/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include "support/skip_policy.h"

namespace biocompat::bot {
namespace {

// The expected refusals below spell this number out, so change them together.
constexpr uid_t OtherUser = 12345;

// A scratch folder in the build tree, closed to others, removed afterwards.
class TrustedFileTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so it needs a modifiable string; the folder
        // it makes has mode 0700.
        std::string pattern = (std::filesystem::path(BIOCOMPAT_SCRATCH_DIR) / "trusted-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // Folders further up count too, so a build tree that others may write would make every row
        // a refusal. The probe finds that out first.
        if (auto problem = UntrustedFileProblem(File("probe")))
            BIOCOMPAT_SKIP(biocompat::testing::BuildTreeOpenToOthers) << *problem;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A file of mode MODE in FOLDER (made if need be) under the scratch folder.
    std::string File(const std::string& name, mode_t mode = 0600, const std::string& folder = "")
    {
        const std::filesystem::path in = folder_ / folder;
        // A folder that Folder has already made keeps its mode here.
        std::filesystem::create_directories(in);
        const std::string path = (in / name).string();
        // The unnamed stream closes at the end of this statement, so the text is on file before
        // the mode changes.
        std::ofstream(path) << "server = \"irc.example.net\"\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string Folder(const std::string& name, mode_t mode)
    {
        const std::string path = (folder_ / name).string();
        // The mode is set separately because the umask would cut it: 0777 under umask 022 would
        // come out as 0755.
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path;
    }

    // The rows' functions reach the fixture through a TrustedFileTest reference, which gives a
    // derived test class no access to the protected folder_.
    const std::filesystem::path& Scratch() const { return folder_; }

protected:
    std::filesystem::path folder_;
};

TEST_F(TrustedFileTest, RefusesWhatOthersCouldChange)
{
    struct Row {
        const char* name;
        bool needs_root;                                    // to give a file to another user
        std::function<std::string(TrustedFileTest&)> make;  // the file's path
        const char* refusal;                                // nullptr: trusted
    };
    // Each path is built by a function called in the loop; built with the table, the rows' files
    // would exist all at once, with clashing modes.
    const Row rows[] = {
        {"owner's own", false, [](TrustedFileTest& t) { return t.File("a"); }, nullptr},
        {"others may read", false, [](TrustedFileTest& t) { return t.File("a", 0644); }, nullptr},
        {"group may write", false, [](TrustedFileTest& t) { return t.File("a", 0660); },
         "may be written by others than its owner (mode 0660): chmod go-w "},
        {"others may write", false, [](TrustedFileTest& t) { return t.File("a", 0602); },
         "may be written by others than its owner (mode 0602)"},
        {"folder others may write", false,
         [](TrustedFileTest& t) {
             t.Folder("open", 0777);
             return t.File("a", 0600, "open");
         },
         "its folder "},
        {"folder the group may write", false,
         [](TrustedFileTest& t) {
             t.Folder("open", 0770);
             return t.File("a", 0600, "open");
         },
         "may be written by others than its owner (mode 0770), who could replace the file"},
        {"sticky folder everyone may write", false,
         [](TrustedFileTest& t) {
             // In a sticky folder only the owner of the file or of the folder, or root, may rename
             // or delete it, so others cannot replace the file.
             t.Folder("sticky", 01777);
             return t.File("a", 0600, "sticky");
         },
         nullptr},
        {"a folder further up", false,
         [](TrustedFileTest& t) {
             // The inner folder is closed, but whoever may write to "open" could move it away and
             // put another in its place.
             t.Folder("open", 0777);
             t.Folder("open/closed", 0700);
             return t.File("a", 0600, "open/closed");
         },
         "/open may be written by others"},
        {"a link to a file in an open folder", false,
         [](TrustedFileTest& t) {
             // The link itself lies in the closed scratch folder; the refusal comes from the
             // folder of its target.
             t.Folder("open", 0777);
             const std::string target = t.File("a", 0600, "open");
             const std::string link = (t.Scratch() / "link").string();
             std::filesystem::create_symlink(target, link);
             return link;
         },
         "/open may be written by others"},
        {"another user's file", true,
         [](TrustedFileTest& t) {
             const std::string path = t.File("a");
             // Only root may give files away, which is also why the expected text can name uid 0
             // as the bot's user.
             EXPECT_EQ(::chown(path.c_str(), OtherUser, OtherUser), 0);
             return path;
         },
         "is owned by uid 12345, neither the bot's user (uid 0) nor root"},
        {"another user's folder", true,
         [](TrustedFileTest& t) {
             const std::string folder = t.Folder("theirs", 0755);
             EXPECT_EQ(::chown(folder.c_str(), OtherUser, OtherUser), 0);
             return t.File("a", 0600, "theirs");
         },
         "/theirs is owned by uid 12345"},
        {"a folder", false, [](TrustedFileTest& t) { return t.Folder("folder", 0700); },
         "is not a regular file"},
        {"missing", false, [](TrustedFileTest& t) { return (t.Scratch() / "missing").string(); },
         "No such file or directory"},
    };
    std::string without_root;  // the rows left out, said once the others have run
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && ::geteuid() != 0) {
            without_root += std::string(without_root.empty() ? "" : ", ") + row.name;
            continue;
        }
        const std::string path = row.make(*this);
        const auto problem = UntrustedFileProblem(path);
        // Being an ASSERT, this stops the test before the lines below read a problem that is not
        // there.
        ASSERT_EQ(problem.has_value(), row.refusal != nullptr) << problem.value_or("");
        if (row.refusal) {
            // With a start position of 0, rfind matches only at the very beginning.
            EXPECT_EQ(problem->rfind(path, 0), 0u) << *problem;  // it names the file first
            EXPECT_NE(problem->find(row.refusal), std::string::npos) << *problem;
        }
        std::filesystem::remove_all(folder_);
        // The umask shapes this folder's mode, so it is set to 0700 again, as mkdtemp had it.
        std::filesystem::create_directory(folder_);
        ::chmod(folder_.c_str(), 0700);
    }
    if (!without_root.empty()) BIOCOMPAT_SKIP(biocompat::testing::NotRoot) << without_root;
}

// A private file is a trusted one that only its owner may read.
TEST_F(TrustedFileTest, PrivateFilesAreTrustedToo)
{
    EXPECT_EQ(PrivateFileProblem(File("a")), std::nullopt);
    // Reading by the group is no obstacle to the other check, which accepts 0644 above. An
    // accepted file would give an empty text here, and the test would fail.
    EXPECT_NE(PrivateFileProblem(File("b", 0640)).value_or("").find("may be read by others"),
              std::string::npos);
    Folder("open", 0777);
    // The file's own mode is 0600, so only its folder can be the reason.
    EXPECT_NE(PrivateFileProblem(File("c", 0600, "open")).value_or("").find("its folder"), std::string::npos);
}

}  // namespace
}  // namespace biocompat::bot
