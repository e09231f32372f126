#include "driver/lost_pages.h"

#ifdef _WIN32

// Windows builds read files into memory and map none: there is no page to lose.
namespace marlet {

lost_page_guard::lost_page_guard(std::span<const std::uint8_t>, std::span<const std::uint8_t>) {}
lost_page_guard::~lost_page_guard() = default;
bool lost_page_guard::lost() const {
    return false;
}

}  // namespace marlet

#else

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace marlet {

namespace {

struct region {
    std::uintptr_t start;
    std::uintptr_t end;
};

// Set before the handler is installed and cleared after it is removed; the run has one thread.
region regions[2] = {};
volatile sig_atomic_t pages_lost = 0;
struct sigaction previous_action {};

// Only system calls. mmap is not on POSIX's list of async-signal-safe functions, but on Linux it
// is a plain system call that takes no lock of the process.
extern "C" void on_bus_error(int signal, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (const region& r : regions) {
        if (at < r.start || at >= r.end) continue;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        void* lost = reinterpret_cast<void*>(at / page * page);
        if (::mmap(lost, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                   0) == MAP_FAILED) {
            break;
        }
        pages_lost = 1;
        return;
    }
    // Not a page of ours: the fault it would be without the guard.
    static_cast<void>(::sigaction(signal, &previous_action, nullptr));
    static_cast<void>(::raise(signal));
}

region region_of(std::span<const std::uint8_t> bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    return {start, start + bytes.size()};
}

}  // namespace

lost_page_guard::lost_page_guard(std::span<const std::uint8_t> first,
                                 std::span<const std::uint8_t> second) {
    regions[0] = region_of(first);
    regions[1] = region_of(second);
    pages_lost = 0;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // Setting the action of SIGBUS fails only on arguments it never gets.
    static_cast<void>(::sigaction(SIGBUS, &action, &previous_action));
}

lost_page_guard::~lost_page_guard() {
    static_cast<void>(::sigaction(SIGBUS, &previous_action, nullptr));
    regions[0] = regions[1] = region{};
}

bool lost_page_guard::lost() const {
    return pages_lost != 0;
}

}  // namespace marlet

#endif
