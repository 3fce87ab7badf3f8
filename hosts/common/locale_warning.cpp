/*
 * Probes the locale named in the environment without changing the process's own, and turns a
 * failed probe into warning text; the wording is separate from the lookup, so it depends only on
 * the name and result passed in.
 */
#include "hosts/common/locale_warning.h"

#include <locale.h>

#include <cstdlib>

#include "hosts/common/plugin_library.h"

namespace biocompat::host {

std::optional<std::string> LocaleWarning(std::string_view name, bool installed)
{
    if (name.empty() || installed) return std::nullopt;
    const std::string quoted = "\"" + std::string(name) + "\"";
    return "the locale " + quoted + " (--locale or " + SeparatorLocaleVariable +
           ") is not installed here, so dates are read with \".\" and decimals written with \",\"; "
           "`locale -a` lists the installed ones (on Debian: install the locales package, then "
           "dpkg-reconfigure locales adds one; or install locales-all, which has them all)";
}

std::optional<std::string> SeparatorLocaleWarning()
{
    const char* named = std::getenv(SeparatorLocaleVariable);
    if (!named || !*named) return std::nullopt;
    const std::string name(named);
    // The portable locales are always there; others as the plug-in opens them.
    bool installed = name == "C" || name == "POSIX" || name.starts_with("C.");
    if (!installed) {
        // One mask covers both categories, so the call succeeds only if the name serves numbers
        // and dates alike. The object is freed at once, since only its existence matters.
        const locale_t locale =
            newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
        installed = locale != static_cast<locale_t>(nullptr);
        if (installed) freelocale(locale);
    }
    return LocaleWarning(name, installed);
}

}  // namespace biocompat::host
