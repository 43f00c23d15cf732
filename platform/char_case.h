// The stand-in for the C runtime's towupper over one UTF-16 unit.
//
// Letters take the simple upper-case mapping of the Unicode character database (ICU), the
// same whatever locale the process has set; surrogate units, and letters whose upper case
// would need more than one unit, come back unchanged.
#pragma once

namespace plat {

char16_t TowUpper(char16_t unit);

}  // namespace plat
