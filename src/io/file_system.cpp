#include "io/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <vector>

#include "huge_pages.h"

namespace marlet::io {

std::string_view name_of(operation op) {
    switch (op) {
        case operation::open:
            return "open";
        case operation::close:
            return "close";
        case operation::status:
            return "status";
        case operation::status_of:
            return "status_of";
        case operation::read:
            return "read";
        case operation::write:
            return "write";
        case operation::copy:
            return "copy";
        case operation::lock:
            return "lock";
        case operation::set_attributes:
            return "set_attributes";
        case operation::rename:
            return "rename";
        case operation::remove:
            return "remove";
        case operation::sync:
            return "sync";
        case operation::sync_folder:
            return "sync_folder";
        case operation::load:
            return "load";
        case operation::open_folder:
            return "open_folder";
        case operation::link:
            return "link";
        case operation::list:
            return "list";
        case operation::read_link:
            return "read_link";
        case operation::read_attributes:
            return "read_attributes";
        case operation::read_acl:
            return "read_acl";
    }
    return "";
}

std::string error::reason() const {
    return std::strerror(known_error(code));
}

byte_buffer::byte_buffer(std::size_t size)
    : data_{std::make_unique_for_overwrite<std::uint8_t[]>(size)}, size_{size} {
    prefer_huge_pages(data_.get(), size_);
}

result<> lock_or_wait(file_system& files, handle file, lock_kind kind,
                      const std::function<void()>& waiting) {
    auto locked = files.lock(file, kind, false);
    if (locked && *locked == lock_outcome::busy) {
        waiting();
        locked = files.lock(file, kind, true);
    }
    if (!locked) return locked.error();
    return ok;
}

result<file_status> status_held(file_system& files, handle folder, const std::string& name) {
    const auto held = files.open_at(folder, name, open_mode::hold);
    if (!held) return held.error();
    const open_file looked_at{files, *held};
    return files.status(looked_at.get());
}

result<std::size_t> read_fully(file_system& files, handle file, std::uint64_t offset,
                               std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const auto got = files.read(file, offset + done, into.subspan(done));
        if (!got) return got.error();
        if (*got == 0) break;
        done += *got;
    }
    return done;
}

std::span<const std::uint8_t> window_reader::bytes(std::uint64_t offset, std::size_t length) {
    if (offset < at_ || offset + length > at_ + size_) {
        window_.resize(std::max(window_.size(), std::max(length, std::size_t{1} << 20)));
        at_ = offset;
        size_ = 0;
        const auto got = read_fully(files_, file_, offset, window_);
        if (got) {
            size_ = *got;
        } else if (!failure_) {
            failure_ = got.error();
        }
    }
    const auto at = static_cast<std::size_t>(offset - at_);
    const std::size_t got = std::min(length, size_ - at);
    // The caller asks only for bytes within the file as it was: fewer mean it was cut short.
    if (got < length && !failure_) failure_ = error{operation::read, "", EIO};
    return std::span<const std::uint8_t>{window_}.subspan(at, got);
}

result<file_image> read_image(file_system& files, handle file, std::size_t size) {
    byte_buffer image{size};
    const auto got = read_fully(files, file, 0, image.bytes());
    if (!got) return got.error();
    image.shrink(*got);
    return file_image{std::move(image)};
}

result<file_image> read_open_image(file_system& files, handle file, const file_status& status) {
    if (status.regular) return read_image(files, file, static_cast<std::size_t>(status.size));
    auto whole = read_open_file(files, file);
    if (!whole) return whole.error();
    byte_buffer bytes{whole->bytes.size()};
    std::copy(whole->bytes.begin(), whole->bytes.end(), bytes.bytes().begin());
    return file_image{std::move(bytes)};
}

file_image::file_image(void* mapped, std::size_t size)
    : mapped_{static_cast<std::uint8_t*>(mapped)}, size_{size} {}

file_image::file_image(file_image&& other) noexcept
    : buffer_{std::move(other.buffer_)},
      mapped_{std::exchange(other.mapped_, nullptr)},
      size_{std::exchange(other.size_, 0)},
      borrowed_{std::exchange(other.borrowed_, false)} {}

file_image& file_image::operator=(file_image&& other) noexcept {
    if (this != &other) {
        unmap();
        buffer_ = std::move(other.buffer_);
        mapped_ = std::exchange(other.mapped_, nullptr);
        size_ = std::exchange(other.size_, 0);
        borrowed_ = std::exchange(other.borrowed_, false);
    }
    return *this;
}

file_image::~file_image() {
    unmap();
}

result<whole_file> read_whole_file(file_system& files, const std::string& path, bool stop_at_nul) {
    const auto opened = files.open(path, open_mode::read);
    if (!opened) return opened.error();
    open_file file{files, *opened};
    auto result = read_open_file(files, file.get(), stop_at_nul);
    if (!result) return result;
    if (auto closed = file.close(); !closed) return closed.error();
    return result;
}

namespace {

// Where the first NUL character of `text` from `from` on stands, if one does: a NUL byte, or in a
// text that starts with a UTF-16 byte-order mark, a zero 16-bit unit. The first read holds the
// mark, since a read fills its buffer but at the end of the file.
std::size_t first_nul(std::string_view text, std::size_t from) {
    if (!text.starts_with("\xFF\xFE") && !text.starts_with("\xFE\xFF"))
        return text.find('\0', from);
    for (std::size_t at = from - from % 2; at + 1 < text.size(); at += 2) {
        if (text[at] == 0 && text[at + 1] == 0) return at;
    }
    return std::string_view::npos;
}

// The size of a NUL character in `text`: two bytes after a UTF-16 mark.
std::size_t nul_size(std::string_view text) {
    return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ? 2 : 1;
}

}  // namespace

result<whole_file> read_open_file(file_system& files, handle file, bool stop_at_nul) {
    whole_file result;
    const auto status = files.status(file);
    if (!status) return status.error();
    result.status = *status;
    // Read straight into the result, sized from the file where it tells its size (one byte more,
    // so that a file that has grown shows as a full buffer; the end of one that has not is the
    // next read, of that byte, returning nothing), but never so far ahead that a huge sparse file
    // costs memory before its first NUL is seen.
    constexpr std::uint64_t most_ahead = 16 << 20;
    const std::uint64_t hint = status->regular ? status->size + 1 : 1 << 16;
    std::string& bytes = result.bytes;
    const auto first_size = static_cast<std::size_t>(std::min(hint, most_ahead));
    bytes.reserve(first_size);
    prefer_huge_pages(bytes.data(), bytes.capacity());
    bytes.resize(first_size);
    std::size_t filled = 0;
    std::size_t nul = std::string::npos;  // where the first NUL character stands, once found
    std::size_t wanted = SIZE_MAX;        // and how far the reading then goes
    for (;;) {
        if (filled == bytes.size()) bytes.resize(std::min(bytes.size() * 2, wanted));
        const std::size_t room = std::min(bytes.size(), wanted) - filled;
        const auto got = read_fully(files, file, filled,
                                    {reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, room});
        if (!got) return got.error();
        if (stop_at_nul && nul == std::string::npos) {
            nul = first_nul({bytes.data(), filled + *got}, filled);
            if (nul != std::string::npos) wanted = nul + nul_size(bytes) + read_past_nul;
        }
        filled += *got;
        if (*got < room || filled >= wanted) break;  // the file ended, or enough is read
    }
    if (nul != std::string::npos) {
        const std::size_t after = std::min(nul + nul_size(bytes), filled);
        result.after_nul.assign(bytes, after, filled - after);
        result.ended_at_nul = true;
        filled = nul;
    }
    bytes.resize(filled);
    return result;
}

}  // namespace marlet::io
