#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/working_set.h"

namespace hv::platform {

namespace {

using Range = std::pair<std::uintptr_t, std::uintptr_t>;  // [first, second)

struct Pages {
  std::uintptr_t size;
  std::uintptr_t vdso;
};

bool has_text_relocations(const dl_phdr_info& info) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& h = info.dlpi_phdr[i];
    if (h.p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + h.p_vaddr); d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0)) return true;
    }
  }
  return false;
}

// Lets go of the pages of one loaded object's segments that were never written: mapped read-only from its
// file and outside the part made read-only after relocation. Such a page of a private file mapping is the
// file's page, so dropping it from the process loses nothing: the next use reads it again (as it would
// after the system reclaimed it). Pages a writable segment or the relocated part touch are kept.
int drop_unwritten_segments(dl_phdr_info* info, std::size_t, void* data) {
  const auto& pages = *static_cast<const Pages*>(data);
  const auto base = static_cast<std::uintptr_t>(info->dlpi_addr);
  // The kernel's own page of code, and objects whose loading wrote into their code.
  const auto headers = reinterpret_cast<std::uintptr_t>(info->dlpi_phdr);
  if (pages.vdso != 0 && headers >= pages.vdso && headers < pages.vdso + 16 * pages.size) return 0;
  if (has_text_relocations(*info)) return 0;

  const auto down = [&](std::uintptr_t a) { return a & ~(pages.size - 1); };
  const auto up = [&](std::uintptr_t a) { return down(a + pages.size - 1); };
  std::vector<Range> unwritten;
  std::vector<Range> written;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    const Range pages_of{down(base + h.p_vaddr), up(base + h.p_vaddr + h.p_memsz)};
    if (h.p_type == PT_GNU_RELRO || (h.p_type == PT_LOAD && (h.p_flags & PF_W) != 0)) {
      written.push_back(pages_of);
    } else if (h.p_type == PT_LOAD) {
      // A read-only segment longer than its file part had its tail cleared when it was loaded.
      (h.p_memsz == h.p_filesz ? unwritten : written).push_back(pages_of);
    }
  }
  for (Range r : unwritten) {
    // What lies outside every written range, as up to a few pieces.
    std::vector<Range> pieces{r};
    for (const Range& w : written) {
      std::vector<Range> next;
      for (const Range& p : pieces) {
        if (w.second <= p.first || w.first >= p.second) {
          next.push_back(p);
          continue;
        }
        if (p.first < w.first) next.emplace_back(p.first, w.first);
        if (w.second < p.second) next.emplace_back(w.second, p.second);
      }
      pieces = std::move(next);
    }
    // A failure (a locked range) leaves the pages where they are.
    for (const Range& p : pieces) {
      if (p.first < p.second)
        (void)::madvise(reinterpret_cast<void*>(p.first), p.second - p.first, MADV_DONTNEED);
    }
  }
  return 0;
}

}  // namespace

void trim_working_set() {
  ::malloc_trim(0);
  Pages pages{static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)), ::getauxval(AT_SYSINFO_EHDR)};
  // The loader holds its list while this walks it, so no object seen here is unmapped (nor another mapped in
  // its place) before its pages are let go.
  ::dl_iterate_phdr(&drop_unwritten_segments, &pages);
}

}  // namespace hv::platform
