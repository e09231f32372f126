#pragma once

// The protocol's framing: each message a header of "Name: value" lines, each ended by CR LF, an
// empty line, then Content-Length bytes of JSON.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marlet::lsp {

// A message's body, or why a frame could not be read (the reader has skipped past it then).
struct incoming {
    std::string body;
    std::string fault;  // empty for a message
};

// The frames in bytes as they come, cut into messages. A header longer than `header_bound`, or a
// body past `body_bound`, is a fault: the first is dropped, the second skipped unread.
class frame_reader {
public:
    static constexpr std::size_t header_bound = 8192;

    explicit frame_reader(std::size_t body_bound) : body_bound_{body_bound} {}

    void feed(std::string_view bytes);
    // The next whole message or fault, if the bytes fed hold one.
    std::optional<incoming> take();
    // Whether the bytes fed end within a frame.
    bool within_frame() const { return used_ < buffer_.size() || skipping_ > 0 || body_ > 0; }

private:
    std::size_t body_bound_;
    std::string buffer_;
    std::size_t used_ = 0;      // of buffer_, already taken
    std::size_t skipping_ = 0;  // bytes still to drop of a body past the bound
    std::size_t body_ = 0;      // the length of the body being read, once its header is
};

// A message framed.
std::string framed(std::string_view body);

}  // namespace marlet::lsp
