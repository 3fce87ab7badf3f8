/*
 * Loads the plug-in and passes calls to its Answer function as counted strings. For a path with a
 * '/', the constructor reads and checks the file, seals those bytes in memory and gives the loader
 * the copy's path; a bare name goes straight to dlopen. CheckPluginWithoutLoading shares the steps
 * up to the seal and adds a symbol search. The library handle, the function pointer and the copy
 * belong together: Unload clears the first two while the copy still exists, and a move hands over
 * all three.
 */
#include "hosts/common/plugin_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "hosts/common/plugin_file.h"

namespace biocompat::host {
namespace {

CountedString Counted(std::string_view text)
{
    CountedString s;
    // The length is a single byte: uncut, 300 would wrap to 44.
    s.length = static_cast<unsigned char>(std::min<std::size_t>(text.size(), 255));
    // An empty view may have a null data(), which memcpy must not be given even for zero bytes.
    if (s.length > 0) std::memcpy(s.text, text.data(), s.length);
    return s;
}

std::filesystem::path ExecutableDirectory()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

// The file at PATH, read once, and checked.
std::vector<unsigned char> CheckedImage(const std::string& path)
{
    FileContents file = ReadWholeFile(path);
    if (file.error) throw PluginError("cannot load the plug-in " + path + ": " + *file.error);
    if (auto problem = SharedObjectProblem(file.bytes))
        throw PluginError("cannot load the plug-in " + path + ": " + *problem);
    // A member of a local is not moved implicitly; without std::move the whole image would be
    // copied.
    return std::move(file.bytes);
}

// The loader's message about the copy, told of the file the user named.
std::string LoaderReason(std::string reason, const std::string& loaded_as, const std::string& path)
{
    // The search resumes behind the inserted path, so a path that itself contains loaded_as is not
    // replaced again without end.
    for (std::size_t at = reason.find(loaded_as); at != std::string::npos;
         at = reason.find(loaded_as, at + path.size()))
        reason.replace(at, loaded_as.size(), path);
    return reason;
}

std::string NoAnswer(const std::string& path) { return "the plug-in " + path + " has no function Answer"; }

}  // namespace

void UseSeparatorLocale(const std::string& name)
{
    if (!name.empty()) setenv(SeparatorLocaleVariable, name.c_str(), 1);
}

PluginLibrary::PluginLibrary(const std::string& path)
{
    std::string loaded_as = path;
    if (path.find('/') != std::string::npos) {
        const std::vector<unsigned char> image = CheckedImage(path);
        try {
            copy_.emplace(image);
        } catch (const std::runtime_error& error) {
            throw PluginError("cannot load the plug-in " + path + ": " + error.what());
        }
        loaded_as = copy_->path();
    }
    // RTLD_NOW makes an unresolved function fail here, with a message, and not in the middle of a
    // later call.
    handle_ = dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw PluginError("cannot load the plug-in " + path + ": " +
                          LoaderReason(reason ? reason : "unknown error", loaded_as, path));
    }
    void* symbol = dlsym(handle_, "Answer");
    if (symbol == nullptr) {
        // The destructor does not run for a constructor that throws, so the handle is closed here.
        Unload();
        throw PluginError(NoAnswer(path));
    }
    answer_ = reinterpret_cast<AnswerFunction>(symbol);
}

PluginLibrary::~PluginLibrary() { Unload(); }

void PluginLibrary::Unload()
{
    if (handle_ == nullptr) return;
    dlclose(std::exchange(handle_, nullptr));
    answer_ = nullptr;
    if (!copy_) return;
    // A library the loader keeps mapped after dlclose would be found again
    // by the path of a later copy that reused the descriptor's number.
    if (void* still = dlopen(copy_->path().c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
        // RTLD_NOLOAD loads nothing, but a handle it returns counts as one more reference, which
        // is given back.
        dlclose(still);
        copy_->KeepForever();
    }
}

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      answer_(std::exchange(other.answer_, nullptr)),
      copy_(std::move(other.copy_))
{
    // A moved-from optional still holds a value, here a SealedCopy without a descriptor.
    other.copy_.reset();
}

std::string PluginLibrary::Call(const PluginCall& call)
{
    const CountedString text = Counted(call.text), destination = Counted(call.destination),
                        sender = Counted(call.sender), fifth = Counted(call.command),
                        sixth = Counted(call.user_host), seventh = Counted(call.prefix);
    CountedString reply;
    // A call that leaves the reply untouched then yields an empty string.
    reply.length = 0;
    answer_(&reply, &text, &destination, &sender, &fifth, &sixth, &seventh);
    return {reply.text, reply.length};
}

std::string PluginLibrary::Idle() { return Call({}); }

void CheckPluginWithoutLoading(const std::string& path)
{
    if (path.find('/') == std::string::npos)
        throw PluginError("cannot check the plug-in " + path + " without loading it: give its path");
    const std::vector<unsigned char> image = CheckedImage(path);
    // An empty optional does not equal false, so a file that cannot tell passes here; the
    // constructor's dlsym decides when it is loaded.
    if (DefinesFunction(image, "Answer") == false) throw PluginError(NoAnswer(path));
    // The start loads a sealed copy in memory: that it can be made is
    // checked too (it needs memfd_create and /proc), and nothing of it runs.
    try {
        const SealedCopy copy(image);
    } catch (const std::runtime_error& error) {
        throw PluginError("cannot load the plug-in " + path + ": " + error.what());
    }
}

std::string DefaultPluginPath()
{
    const auto directory = ExecutableDirectory();
    const auto installed = directory.parent_path() / "lib" / "libbiocompat.so";
    if (std::filesystem::exists(installed)) return installed.string();
#ifdef BIOCOMPAT_BUILD_TREE_PLUGIN
    // Every host of this tree is built one or two folders below the plug-in.
    const std::filesystem::path built = BIOCOMPAT_BUILD_TREE_PLUGIN;
    // With the plug-in in /b, a program in /b/hosts/console gives "hosts/console" and matches; one
    // in /usr/bin gives a path starting with ".." and does not.
    const auto relative = directory.lexically_relative(built.parent_path());
    if (!directory.empty() && !relative.empty() && *relative.begin() != "..") return built.string();
#endif
    // Returned even though it does not exist, so the error on loading names the installed place.
    return installed.string();
}

}  // namespace biocompat::host
