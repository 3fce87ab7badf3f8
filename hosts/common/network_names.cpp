#include "hosts/common/network_names.h"

namespace biocompat::host {

void NetworkNames::Apply(std::string_view key, std::string_view value)
{
    if (key == "CASEMAPPING") {
        if (value == "ascii") casemapping_ = CaseMapping::Ascii;
        if (value == "rfc1459") casemapping_ = CaseMapping::Rfc1459;
        if (value == "strict-rfc1459") casemapping_ = CaseMapping::StrictRfc1459;
    } else if (key == "CHANTYPES") {
        // An empty value is allowed: a network without channels.
        if (value.find_first_of(" ,\r\n") == std::string_view::npos) chantypes_ = value;
    }
}

std::string NetworkNames::Fold(std::string_view name) const
{
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (casemapping_ != CaseMapping::Ascii) {
            // "{}|" are the lower case of "[]\"; rfc1459 also has '~' and
            // '^' for one letter (folded to '^', as the bot always did).
            if (c == '[') c = '{';
            if (c == ']') c = '}';
            if (c == '\\') c = '|';
            if (c == '~' && casemapping_ == CaseMapping::Rfc1459) c = '^';
        }
    }
    return folded;
}

bool NetworkNames::IsChannel(std::string_view name) const
{
    return !name.empty() && chantypes_.find(name.front()) != std::string::npos;
}

}  // namespace biocompat::host
