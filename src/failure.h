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
        bool from_file = false;  // a text from a file, in the code page, not a name of the system's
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
    message_part(std::string_view from_outside, bool is_quoted, bool is_from_file = false)
        : text{from_outside}, quoted{is_quoted}, from_file{is_from_file} {}

    std::string_view text;
    bool quoted = false;
    bool from_file = false;
};

// A name of the system's: a file's, as the command line gave it.
inline message_part quote(std::string_view from_outside) {
    return {from_outside, true};
}

// A text from a file: a line of the edit file, a name or a description in it.
inline message_part quote_text(std::string_view from_file) {
    return {from_file, true, true};
}

// The failure whose message is `parts` one after another.
inline failure quoting(int status, std::initializer_list<message_part> parts) {
    failure made{{}, status, 0, {}};
    for (const message_part& part : parts) {
        if (part.quoted) {
            made.quoted.push_back({made.message.size(), part.text.size(), part.from_file});
        }
        made.message.append(part.text);
    }
    return made;
}

// `first`'s message, then `then`'s, with what each quotes; `first`'s status.
inline failure followed_by(failure first, const failure& then) {
    for (const failure::span& q : then.quoted)
        first.quoted.push_back({first.message.size() + q.offset, q.length, q.from_file});
    first.message += then.message;
    return first;
}

// The message as a terminal should show it: what it quotes with its control bytes shown, and
// texts from files as the code page's characters.
inline std::string shown_message(const failure& f) {
    std::string out;
    std::size_t at = 0;
    for (const failure::span& q : f.quoted) {
        out.append(f.message, at, q.offset - at);
        const std::string_view quoted = std::string_view{f.message}.substr(q.offset, q.length);
        if (q.from_file) {
            append_file_text_shown(out, quoted);
        } else {
            append_control_bytes_shown(out, quoted);
        }
        at = q.offset + q.length;
    }
    out.append(f.message, at);
    return out;
}

}  // namespace marlet
