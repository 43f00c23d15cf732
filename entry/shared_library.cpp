// libZykorin64.so is the static core wrapped whole. The wrappers inflate with this library's
// own zlib: referencing the three entries pulls them out of the static zlib, and the version
// script exports them beside marshall.
#include <zlib.h>

namespace {

[[gnu::used]] const void* const kInflateExports[] = {
    reinterpret_cast<const void*>(&inflateInit2_),
    reinterpret_cast<const void*>(&inflate),
    reinterpret_cast<const void*>(&inflateEnd),
};

}  // namespace
