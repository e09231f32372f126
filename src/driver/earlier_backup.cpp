#include "driver/earlier_backup.h"

#include <chrono>
#include <cstdio>

namespace marlet {

std::optional<std::int64_t> earlier_backup(const io::result<io::file_status>& old,
                                           const io::file_status& file) {
    if (!old || !old->regular || old->links != 1 || old->same_file(file)) return std::nullopt;
    if (old->size == file.size && old->modified_seconds == file.modified_seconds &&
        old->modified_nanoseconds == file.modified_nanoseconds) {
        return std::nullopt;
    }
    return old->modified_seconds;
}

namespace {

// 0000-01-01 00:00:00 and 9999-12-31 23:59:59 UTC.
constexpr std::int64_t first_second = -62167219200;
constexpr std::int64_t last_second = 253402300799;

std::string time_in(std::int64_t seconds, char between, const char* zone) {
    if (seconds < first_second || seconds > last_second) {
        std::string text{"@"};
        return text.append(std::to_string(seconds));
    }
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[40];
    const int length = std::snprintf(
        text, sizeof text, "%04d-%02u-%02u%c%02d:%02d:%02d%s", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), between,
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), zone);
    return {text, static_cast<std::size_t>(length)};
}

}  // namespace

std::string time_text(std::int64_t seconds) {
    return time_in(seconds, ' ', " UTC");
}

std::string rfc3339_time(std::int64_t seconds) {
    return time_in(seconds, 'T', "Z");
}

}  // namespace marlet
