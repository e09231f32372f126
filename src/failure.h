#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shown.h"

namespace marlet {

// Where a failure is told: marlet prints its messages on standard output, as they are; a
// companion says its one line on standard error, after the program's name.
enum class told_on { standard_output, standard_error };

// A failure that ends a program: its exact text, its exit status and where it is told.
struct failure {
    struct span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    std::string message;
    int status = 1;
    std::size_t line = 0;  // the edit file's line that caused it, where there is one
    // The parts of `message` that quote text from outside: a name, a line of the edit file.
    std::vector<span> quoted = {};
    told_on where = told_on::standard_output;
};

// A companion's failure: one line, without its end, for standard error.
inline failure diagnostic(int status, std::string line) {
    return {std::move(line), status, 0, {}, told_on::standard_error};
}

// A piece of a message: the program's own words, or quoted text from outside (quote()).
struct message_part {
    message_part(std::string_view words) : text{words} {}
    message_part(const char* words) : text{words} {}
    message_part(const std::string& words) : text{words} {}
    message_part(std::string_view from_outside, bool is_quoted)
        : text{from_outside}, quoted{is_quoted} {}

    std::string_view text;
    bool quoted = false;
};

inline message_part quote(std::string_view from_outside) {
    return {from_outside, true};
}

// The failure whose message is `parts` one after another.
inline failure quoting(int status, std::initializer_list<message_part> parts) {
    failure made{{}, status, 0, {}};
    for (const message_part& part : parts) {
        if (part.quoted) made.quoted.push_back({made.message.size(), part.text.size()});
        made.message.append(part.text);
    }
    return made;
}

// `first`'s message, then `then`'s, with what each quotes; `first`'s status.
inline failure followed_by(failure first, const failure& then) {
    for (const failure::span& q : then.quoted)
        first.quoted.push_back({first.message.size() + q.offset, q.length});
    first.message += then.message;
    return first;
}

// The message as a terminal should show it: what it quotes with its control bytes shown.
inline std::string shown_message(const failure& f) {
    std::string out;
    std::size_t at = 0;
    for (const failure::span& q : f.quoted) {
        out.append(f.message, at, q.offset - at);
        append_control_bytes_shown(out, std::string_view{f.message}.substr(q.offset, q.length));
        at = q.offset + q.length;
    }
    out.append(f.message, at);
    return out;
}

}  // namespace marlet
