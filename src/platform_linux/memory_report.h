#pragma once

// The program's memory report, for soaks: when HALVORANTIS_MEMORY_REPORT names a file, each SIGUSR1 rewrites
// that file with one "key value" line per figure: what the program holds by kind (its memory account and
// OpenSSL's allocations) and the allocator's own figures (in use, free, mapped, arenas).

#include <filesystem>
#include <optional>

namespace hv::platform {

// Call first thing in main, before any thread starts or OpenSSL allocates: with a report file, SIGUSR1 is
// kept for the report's thread and OpenSSL's allocations are counted. Nothing happens without one.
void start_memory_report(const std::optional<std::filesystem::path>& report_file);

}  // namespace hv::platform
