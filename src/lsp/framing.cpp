/*
 * Cuts a byte stream into length-prefixed messages and writes the same framing around outgoing
 * ones. Bytes fed in go to one buffer, and each take gives at most one message or fault from it.
 * The count of used bytes, the awaited body length and the bytes still to skip carry over between
 * calls, so a frame may come in pieces of whatever size.
 */
#include "lsp/framing.h"

#include <algorithm>

#include "letter_case.h"

namespace marlet::lsp {

namespace {

// The Content-Length a header gives; none where it gives none, or more than one, or one that is
// not a plain decimal number. Other fields (Content-Type) are taken as they come.
std::optional<std::size_t> content_length(std::string_view header) {
    std::optional<std::size_t> length;
    while (!header.empty()) {
        const std::size_t end = header.find("\r\n");
        const std::string_view line = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        if (!same_but_case(line.substr(0, colon), "Content-Length")) continue;
        if (length) return std::nullopt;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        // Eighteen digits stay below 10^18, so the sum below cannot overflow a 64-bit size_t.
        if (value.empty() || value.size() > 18) return std::nullopt;
        std::size_t n = 0;
        for (const char c : value) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        length = n;
    }
    return length;
}

}  // namespace

void frame_reader::feed(std::string_view bytes) {
    // Bytes of a refused body are dropped before they reach the buffer; what follows them in the
    // same piece is kept.
    if (skipping_ > 0) {
        const std::size_t dropped = std::min(skipping_, bytes.size());
        skipping_ -= dropped;
        bytes.remove_prefix(dropped);
    }
    buffer_.append(bytes);
}

std::optional<incoming> frame_reader::take() {
    // Erasing once half the buffer is used keeps the moving of bytes in proportion to the bytes
    // read.
    if (used_ > 0 && used_ * 2 >= buffer_.size()) {
        buffer_.erase(0, used_);
        used_ = 0;
    }
    if (skipping_ > 0) return std::nullopt;
    const std::string_view rest = std::string_view{buffer_}.substr(used_);
    if (body_ > 0) {
        if (rest.size() < body_) return std::nullopt;
        incoming message{std::string{rest.substr(0, body_)}, ""};
        used_ += body_;
        body_ = 0;
        return message;
    }
    const std::size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (rest.size() <= header_bound) return std::nullopt;
        buffer_.clear();
        used_ = 0;
        return incoming{"", "a frame's header runs past " + std::to_string(header_bound) +
                                " bytes without its end"};
    }
    const std::string_view header = rest.substr(0, end);
    used_ += end + 4;
    const auto length = content_length(header);
    if (!length) return incoming{"", "a frame without a valid Content-Length"};
    if (*length > body_bound_) {
        // With a bound of 100, a length of 150 and 30 bytes here, 30 are used up and 120 left for
        // feed to drop.
        const std::size_t here = std::min(*length, buffer_.size() - used_);
        used_ += here;
        skipping_ = *length - here;
        return incoming{"", "a frame of " + std::to_string(*length) + " bytes, past the bound of " +
                                std::to_string(body_bound_)};
    }
    // A body_ of 0 means that no body is awaited, so an empty body is given at once.
    if (*length == 0) return incoming{"", ""};
    body_ = *length;
    return take();
}

std::string framed(std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string{body};
}

}  // namespace marlet::lsp
