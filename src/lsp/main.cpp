// marlet-lsp: a language server for edit files, speaking the Language Server Protocol on standard
// input and output. Standard output carries the protocol alone; what the server drops, and why,
// goes to standard error.

#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "companions/output.h"
#include "lsp/framing.h"
#include "lsp/server.h"
#include "program_main.h"

namespace {

constexpr const char* program = "marlet-lsp";

constexpr const char* usage =
    "Usage: marlet-lsp [OPTION]\n"
    "Serve an editor the findings of marlet-check as an edit file is written, over the\n"
    "Language Server Protocol on standard input and output.\n"
    "Each edit file is checked against the structure file that its #:vrk line names,\n"
    "else the setting structureFile, else the edit file's name with .vrk, else the only\n"
    ".vrk file in its folder.\n"
    "\n"
    "      --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Exit status: 0 after shutdown and exit, 1 after an exit without shutdown or the end of\n"
    "the input, 2 a usage error or lost output.\n";

// The largest message taken: a document of the largest edit files, with room.
constexpr std::size_t body_bound = std::size_t{256} << 20;

// The messages on standard input, read as they come.
class standard_input final : public marlet::lsp::message_source {
public:
    std::optional<marlet::lsp::incoming> next() override {
        if (held_) return std::exchange(held_, std::nullopt);
        for (;;) {
            if (auto message = reader_.take()) return message;
            if (ended_ || !read_some()) return std::nullopt;
        }
    }

    bool ready() override {
        if (held_) return true;
        for (;;) {
            if (auto message = reader_.take()) {
                held_ = std::move(message);
                return true;
            }
            if (ended_ || !waiting_bytes() || !read_some()) return false;
        }
    }

private:
    // Whether bytes wait on standard input, so that a read takes them at once.
    static bool waiting_bytes() {
#ifdef _WIN32
        DWORD available = 0;
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        if (::GetFileType(in) != FILE_TYPE_PIPE) return false;
        return ::PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) != 0 && available > 0;
#else
        pollfd in{0, POLLIN, 0};
        int got;
        while ((got = ::poll(&in, 1, 0)) < 0 && errno == EINTR) {
        }
        return got > 0;
#endif
    }

    // Reads what is there, waiting for some; false at the end of the input or on a failure.
    bool read_some() {
        char buffer[65536];
        for (;;) {
#ifdef _WIN32
            const int got = ::_read(0, buffer, sizeof buffer);
#else
            const ssize_t got = ::read(0, buffer, sizeof buffer);
#endif
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ended_ = true;
                return false;
            }
            reader_.feed({buffer, static_cast<std::size_t>(got)});
            return true;
        }
    }

    marlet::lsp::frame_reader reader_{body_bound};
    std::optional<marlet::lsp::incoming> held_;  // taken by ready(), for next()
    bool ended_ = false;
};

}  // namespace

int program_main(int argc, char** argv) {
#ifdef SIGPIPE
    // A client that goes away is lost output, told by the write's failure.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    marlet::checked_output out{program};
    static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    const auto done =
        marlet::read_options(program, usage, argc, argv, options, "", out, [](int) {});
    if (done) return *done;
    if (optind < argc) {
        marlet::complain(program, "no operand is taken; try 'marlet-lsp --help'");
        return 2;
    }
    int lost = 0;  // the errno of a write to standard output that failed
    marlet::lsp::server served{
        marlet::io::real_file_system(),
        marlet::active_code_page(),
        {[&](std::string_view body) {
             const std::string frame = marlet::lsp::framed(body);
             if (marlet::io::write_out(stdout, frame) == frame.size() && std::fflush(stdout) == 0) {
                 return true;
             }
             lost = marlet::io::write_error(stdout);
             return false;
         },
         [](const std::string& line) { marlet::complain(program, line); }}};
    standard_input in;
    const int status = marlet::lsp::serve(in, served);
    if (lost != 0) {
        // The client went away: said once, and standard output let go of without another try.
        marlet::complain(program,
                         std::string{"could not write standard output: "} + std::strerror(lost));
        static_cast<void>(std::fclose(stdout));
        return 2;
    }
    return out.finish(status);
}
