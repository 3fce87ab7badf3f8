/*
 * Shells out to localedef once per process from a static object's constructor, then judges success
 * by the files produced, not by exit codes.
 */
#include "support/test_locales.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace biocompat::testing {
namespace {

struct ScratchFolder {
    ScratchFolder()
    {
        // The process id keeps test binaries running at the same time from sharing, and deleting,
        // one folder.
        path = std::filesystem::temp_directory_path() / ("biocompat-locales-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        for (const char* name : {"ru_RU", "en_US"}) {
            const std::string command = "localedef -i " + std::string(name) + " -f UTF-8 " +
                                        (path / (std::string(name) + ".UTF-8")).string() + " >/dev/null 2>&1";
            // localedef exits 1 for mere warnings; the compiled locale is what counts.
            std::system(command.c_str());
            // One missing locale leaves this false, even if the next one compiles.
            built = built && std::filesystem::exists(path / (std::string(name) + ".UTF-8") / "LC_TIME");
        }
    }
    ~ScratchFolder()
    {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
    bool built = true;
};

}  // namespace

std::optional<std::filesystem::path> TestLocaleFolder()
{
    // A failed build is remembered too, so later calls don't retry.
    static const ScratchFolder folder;
    if (!folder.built) return std::nullopt;
    return folder.path;
}

}  // namespace biocompat::testing
