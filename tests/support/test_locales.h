// The Russian and English locales, compiled by localedef into a scratch
// folder for tests that name them through LOCPATH, so the tests do not
// depend on the locales a machine happens to have installed.
#pragma once

#include <filesystem>
#include <optional>

namespace biocompat::testing {

// The folder holding ru_RU.UTF-8 and en_US.UTF-8, built on the first call and
// removed when the process ends; nothing when localedef cannot build them.
std::optional<std::filesystem::path> TestLocaleFolder();

}  // namespace biocompat::testing
