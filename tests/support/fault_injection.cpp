// The fault injector of marlet's test build, marlet_faulty. Driven by the environment:
//   MARLET_TEST_FAULT=step:fail or step:short   that file operation fails or comes up short;
//                                               several, separated by commas, all apply
//   MARLET_TEST_CRASH=N                         the process ends at once, as if killed, when it
//                                               reaches its N-th file operation
//   MARLET_TEST_FAIL_ALLOCATION=N               the N-th allocation through operator new fails
//   MARLET_TEST_CUT_AT_SYNC=FILE                FILE is cut to nothing when the backup is synced,
//                                               as another program might do while marlet runs
// The steps, in the order of a run: backup_copy, open_read, size, read, map_image (when that
// fails, allocate_image follows and the file is read into the memory), backup_sync, open_update,
// write, flush, close. With MARLET_TEST_CRASH, a crash at flush comes after the write-back has
// handed the stream what it holds, so a file larger than the stream's buffer is left half written.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "driver/file_io.h"

namespace {

long from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::atol(value);
}

const long allocation_to_fail = from_environment("MARLET_TEST_FAIL_ALLOCATION");
long allocations = 0;

const char* step_name(marlet::io::step at) {
    using marlet::io::step;
    switch (at) {
        case step::backup_copy:
            return "backup_copy";
        case step::open_read:
            return "open_read";
        case step::size:
            return "size";
        case step::read:
            return "read";
        case step::map_image:
            return "map_image";
        case step::allocate_image:
            return "allocate_image";
        case step::backup_sync:
            return "backup_sync";
        case step::open_update:
            return "open_update";
        case step::write:
            return "write";
        case step::flush:
            return "flush";
        case step::close:
            return "close";
    }
    return "";
}

}  // namespace

namespace marlet::io {

fault injected(step at) {
    static const long crash_at = from_environment("MARLET_TEST_CRASH");
    static long operations = 0;
    if (crash_at != 0 && ++operations == crash_at) ::_exit(99);
    if (const char* cut = std::getenv("MARLET_TEST_CUT_AT_SYNC"); cut && at == step::backup_sync) {
        if (::truncate(cut, 0) != 0) std::abort();
    }
    const char* planned = std::getenv("MARLET_TEST_FAULT");
    if (planned == nullptr) return fault::none;
    const std::string faults = std::string{","} + planned + ",";
    const std::string name = step_name(at);
    if (faults.find("," + name + ":fail,") != std::string::npos) return fault::fail;
    if (faults.find("," + name + ":short,") != std::string::npos) return fault::short_count;
    return fault::none;
}

}  // namespace marlet::io

void* operator new(std::size_t size) {
    if (allocation_to_fail != 0 && ++allocations == allocation_to_fail) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
