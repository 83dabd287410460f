#include "platform_linux/allocator_settings.h"

#include <malloc.h>

namespace hv::platform {

void set_allocator_limits() {
  // Setting the threshold at all keeps the allocator from raising it.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_ARENA_MAX, 4);
}

}  // namespace hv::platform
