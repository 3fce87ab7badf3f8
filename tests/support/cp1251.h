// Expected texts are written in UTF-8 and converted by glibc's iconv, which
// also checks the plug-in's own compile-time conversion.
#pragma once

#include <iconv.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace biocompat::testing {

inline std::string Cp1251(std::string_view utf8)
{
    iconv_t converter = iconv_open("CP1251", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP1251 in iconv");
    std::string in(utf8), out(utf8.size(), '\0');
    char* in_ptr = in.data();
    char* out_ptr = out.data();
    std::size_t in_left = in.size(), out_left = out.size();
    const std::size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible to CP1251");
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace biocompat::testing
