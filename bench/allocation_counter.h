// Every heap allocation made through operator new in this process, counted:
// the benchmark binary replaces the global allocation functions, and a shared
// library loaded into it (libbiocompat.so) binds to them too.
#pragma once

#include <cstdint>

namespace biocompat::bench {

std::uint64_t AllocationCount();

}  // namespace biocompat::bench
