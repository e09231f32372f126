// The fault injector of the test build of marlet: MARLET_TEST_FAULT=step:fail or step:short makes
// that file operation fail or come up short, so tests can see each failure's message and status.

#include <cstdlib>
#include <string>

#include "driver/file_io.h"

namespace marlet::io {

namespace {

const char* step_name(step at) {
    switch (at) {
        case step::backup_copy:
            return "backup_copy";
        case step::open_update:
            return "open_update";
        case step::size:
            return "size";
        case step::read:
            return "read";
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

fault injected(step at) {
    const char* planned = std::getenv("MARLET_TEST_FAULT");
    if (planned == nullptr) return fault::none;
    const std::string name = step_name(at);
    const std::string value = planned;
    if (value == name + ":fail") return fault::fail;
    if (value == name + ":short") return fault::short_count;
    return fault::none;
}

}  // namespace marlet::io
