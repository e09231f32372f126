#pragma once

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "failure.h"
#include "io/file_system.h"
#include "shown.h"

namespace marlet {

// What a run prints, on a stream whose first failed write or flush is kept with its errno: the
// run goes on, and the loss is reported once it is over. A dry run prints nothing (no stream)
// and says its waits in its own words.
class run_output {
public:
    explicit run_output(std::FILE* stream)
        : stream_{stream}, terminal_{stream != nullptr && io::is_terminal(stream)} {}
    // Nothing printed; each wait for a lock on `what` said through `waiting`.
    explicit run_output(std::function<void(const std::string& what)> waiting)
        : stream_{nullptr}, terminal_{false}, waiting_{std::move(waiting)} {}

    std::FILE* stream() const { return stream_; }

    void print(std::string_view text) {
        if (stream_ == nullptr) return;
        if (io::write_out(stream_, text) != text.size()) note(io::write_error(stream_));
        check();
    }
    // Said once, before the run waits for another program's lock on `what`.
    void waiting(const std::string& what) {
        if (waiting_) {
            waiting_(what);
            return;
        }
        print("Waiting for another program to let go of its lock on ");
        print_quoted(what);
        print(".\n");
        flush();
    }
    // Text from outside, a name: as it is, but on a terminal, where its control bytes are shown.
    void print_quoted(std::string_view text) {
        if (terminal_) {
            print(control_bytes_shown(text));
        } else {
            print(text);
        }
    }
    void print(const failure& ended) { print(terminal_ ? shown_message(ended) : ended.message); }
    void flush() {
        if (stream_ == nullptr) return;
        if (std::fflush(stream_) != 0) note(io::write_error(stream_));
        check();
    }
    // Flushes and closes the stream.
    void close() {
        if (stream_ == nullptr) return;
        flush();
        if (std::fclose(stream_) != 0) note(io::last_error());
    }

    // Caught when it happens: later system calls change errno.
    void note(int error) {
        if (error_ == 0 && error != 0) error_ = error;
    }
    // The errno of the first loss; 0 when nothing was lost.
    int error() const { return error_; }

private:
    void check() {
        if (std::ferror(stream_) != 0) note(io::write_error(stream_));
    }

    std::FILE* stream_;
    bool terminal_;
    std::function<void(const std::string&)> waiting_;
    int error_ = 0;
};

}  // namespace marlet
