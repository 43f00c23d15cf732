// Linked into the fuzz targets of the timed runs. Inputs are a few KiB; a heap block of more
// than 1 MiB can only come from a size in the input, and filling one costs the run far more
// than refusing it. The replay of the corpus runs without this limit.
#include "platform/testing.h"

namespace {

[[maybe_unused]] const bool limited = (plat::testing::LimitHeap(0x100000), true);

}  // namespace
