// How one IRC network names things, as its ISUPPORT line says: which
// letters are the same letter (CASEMAPPING) and which first characters make
// a channel (CHANTYPES). Until the server says otherwise, the defaults of
// RFC 1459: rfc1459 folding, channels beginning with '#' or '&'.
#pragma once

#include <string>
#include <string_view>

namespace biocompat::host {

enum class CaseMapping { Ascii, Rfc1459, StrictRfc1459 };

class NetworkNames {
public:
    // One ISUPPORT token's key and value; every other key is ignored, and so
    // is a value this does not know (the default stays).
    void Apply(std::string_view key, std::string_view value);

    // name with its letters folded to one case as the network folds them.
    std::string Fold(std::string_view name) const;
    bool Same(std::string_view a, std::string_view b) const { return Fold(a) == Fold(b); }
    bool IsChannel(std::string_view name) const;

private:
    CaseMapping casemapping_ = CaseMapping::Rfc1459;
    std::string chantypes_ = "#&";
};

}  // namespace biocompat::host
