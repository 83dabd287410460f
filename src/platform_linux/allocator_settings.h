#pragma once

namespace hv::platform {

// The allocator's settings for a program that moves large blocks on many threads. Call first thing in main,
// before any thread starts.
//
// Blocks of 128 KiB and more (transfer pieces, video payloads and their events) are mapped on their own
// and unmapped when freed. Left to itself the allocator raises that bound to the largest block freed, and
// from then on such blocks come from the arenas, whose free memory, spread over one arena per thread and
// cut into pieces, stays resident (30-65 MiB under a soak of transfers and video). The arenas are also
// limited to four: small blocks freed on another thread than they were made on stay where they were made.
void set_allocator_limits();

}  // namespace hv::platform
