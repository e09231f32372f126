// Preloaded into a companion (LD_PRELOAD) to cut a file short while it is being read, at a moment
// no test could time from outside. A pass over the file starts with a read at offset 0; in the
// N-th pass, just before its first read past the first megabyte, the file named by
// MARLET_TEST_CUT_FILE (its last component) is cut to one megabyte.
//   MARLET_TEST_CUT_FILE=NAME MARLET_TEST_CUT_AT=N

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr off_t megabyte = 1 << 20;

bool names(int fd, const char* wanted) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = ::readlink(link, path, sizeof path - 1);
    if (got <= 0) return false;
    path[got] = '\0';
    const char* leaf = std::strrchr(path, '/');
    return std::string_view{leaf != nullptr ? leaf + 1 : path} == wanted;
}

}  // namespace

extern "C" ssize_t pread64(int fd, void* into, size_t count, off_t offset) {
    using real_pread = ssize_t (*)(int, void*, size_t, off_t);
    static const auto real = reinterpret_cast<real_pread>(::dlsym(RTLD_NEXT, "pread64"));
    static int passes = 0;
    static bool cut = false;
    const char* wanted = std::getenv("MARLET_TEST_CUT_FILE");
    const char* at = std::getenv("MARLET_TEST_CUT_AT");
    if (wanted != nullptr && at != nullptr && !cut && names(fd, wanted)) {
        if (offset == 0) ++passes;
        if (offset >= megabyte && passes == std::atoi(at)) {
            cut = true;
            static_cast<void>(::ftruncate(::open(wanted, O_WRONLY), megabyte));
        }
    }
    return real(fd, into, count, offset);
}

extern "C" ssize_t pread(int fd, void* into, size_t count, off_t offset) {
    return pread64(fd, into, count, offset);
}
