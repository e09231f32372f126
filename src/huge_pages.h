#pragma once

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>

namespace marlet {

// Asks for the pages that hold a large buffer, not yet touched, to be backed by huge pages where
// the system has them: filling a buffer of a few megabytes then costs a handful of page faults
// instead of thousands. Only advice on the pages that hold it, so a refusal costs speed alone.
inline void prefer_huge_pages([[maybe_unused]] const void* data,
                              [[maybe_unused]] std::size_t size) {
#ifdef __linux__
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (size < huge_page) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(data) + size + page - 1) / page * page;
    static_cast<void>(::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE));
#endif
}

}  // namespace marlet
