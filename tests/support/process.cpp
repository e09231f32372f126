/*
 * Starts a program in a child process and collects its output, errors, exit status and peak
 * memory. Both public run functions go through one helper, which sets up the descriptors, forks,
 * drains them until each reports its end, and only then waits for the child. The temporary folder
 * type creates a unique directory and clears it away on destruction.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace test_support {

namespace {

enum class output_to { pipe, unread_pipe, terminal };

run_result run_with(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& folder,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    output_to how) {
    const bool output_unread = how == output_to::unread_pipe;
    int out_pipe[2];
    int err_pipe[2];
    if (how == output_to::terminal) {
        // A terminal that passes bytes as they are, so that what the program wrote is compared.
        termios raw{};
        ::cfmakeraw(&raw);
        // The first descriptor is the side read here and the second the program's terminal, the
        // same order as pipe() gives, so the code below serves both.
        if (::openpty(&out_pipe[0], &out_pipe[1], nullptr, &raw, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
    } else if (::pipe(out_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    // Closed before the fork so that no process holds the read end and the program's writes fail.
    // It must follow the second pipe() call: otherwise err_pipe[0] could reuse this number, and
    // the reading loop, which compares numbers, would file errors as output.
    if (output_unread) ::close(out_pipe[0]);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        if (!output_unread) ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        const int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        // After this a relative program path is resolved in the folder. _exit leaves without
        // flushing the stdio buffers copied from the parent.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    run_result result;
    // poll skips a negative descriptor, so an unread output takes no part.
    pollfd fds[2] = {{output_unread ? -1 : out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_pipes = output_unread ? 1 : 2;
    // Both streams are drained together and before the wait: a program blocked on a full pipe
    // would never exit. The end arrives only because the parent has closed its own write ends.
    while (open_pipes > 0) {
        ::poll(fds, 2, -1);
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(fd.fd, chunk, sizeof chunk);
            if (got > 0) {
                (fd.fd == out_pipe[0] ? result.output : result.errors)
                    .append(chunk, static_cast<std::size_t>(got));
            } else {
                // A terminal whose program has gone says EIO, not the end.
                ::close(fd.fd);
                fd.fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // A program killed by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peak_kilobytes = usage.ru_maxrss;
    return result;
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       bool output_unread) {
    return run_with(program, arguments, folder, environment,
                    output_unread ? output_to::unread_pipe : output_to::pipe);
}

run_result run_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
    return run_with(program, arguments, folder, environment, output_to::terminal);
}

temp_folder::temp_folder() {
    // mkdtemp replaces the X characters in place, so the string must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "marlet-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_folder::~temp_folder() {
    // Errors go into a code that nobody reads, so a failed cleanup stays silent. The owner's
    // rights are restored first, since a test may have taken them from the folder.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
