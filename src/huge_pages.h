#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace marlet {

// Room for a large table in whole huge pages, aligned to them, advised to be backed by them where
// the system has them: filling a table of a few megabytes then costs a handful of page faults
// instead of thousands, and only its last huge page is partly used. Small tables come from the
// heap.
template <typename T>
struct huge_page_allocator {
    using value_type = T;

    static constexpr std::size_t huge_page = std::size_t{2} << 20;

    huge_page_allocator() = default;
    template <typename U>
    huge_page_allocator(const huge_page_allocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > (std::numeric_limits<std::size_t>::max() - 2 * huge_page) / sizeof(T)) {
            throw std::bad_alloc();
        }
        const std::size_t bytes = count * sizeof(T);
        if (bytes < huge_page) return static_cast<T*>(::operator new(bytes));
        const std::size_t whole = whole_pages(bytes);
        void* mapped = ::mmap(nullptr, whole + huge_page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        // Mapped one huge page over, then trimmed to the aligned part. Trimming and the advice
        // can fail only on arguments they never get; a failure would cost address space or speed.
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
        if (aligned > start) static_cast<void>(::munmap(mapped, aligned - start));
        if (const std::uintptr_t after = huge_page - (aligned - start); after > 0) {
            static_cast<void>(::munmap(reinterpret_cast<void*>(aligned + whole), after));
        }
        static_cast<void>(::madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE));
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* table, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < huge_page) {
            ::operator delete(table);
            return;
        }
        static_cast<void>(::munmap(table, whole_pages(bytes)));
    }

    bool operator==(const huge_page_allocator&) const = default;

private:
    static std::size_t whole_pages(std::size_t bytes) {
        return (bytes + huge_page - 1) / huge_page * huge_page;
    }
};

// Asks for the pages that hold a large buffer, not yet touched, to be backed by huge pages where
// the system has them. Only advice on the pages that hold it, so a refusal costs speed alone.
inline void prefer_huge_pages(const void* data, std::size_t size) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (size < huge_page) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(data) + size + page - 1) / page * page;
    static_cast<void>(::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE));
}

}  // namespace marlet
