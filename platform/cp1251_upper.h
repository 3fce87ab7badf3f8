// Upper-casing in the Windows-1251 code page, as the platform's ANSI
// upper-casing does it, independent of the process's locale.
#pragma once

namespace biocompat {

char UpperCase1251(char c);

}  // namespace biocompat
