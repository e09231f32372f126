// The Windows side of running a built program: CreateProcessW, with its output going to files
// that are read back once it has exited, and the command line quoted as the C runtime splits it.

#include <windows.h>

#include <stdexcept>

#include "support/process.h"
#include "utf16.h"

namespace test_support {

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& argument) {
    // Backslashes are literal unless a quote follows them, so an argument such as a\b goes through
    // bare. An empty one needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // A run of backslashes is held back until the next character is known. Before a quote each
        // is doubled and one more escapes the quote, so one backslash and a quote come out as
        // three and a quote.
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    // Trailing backslashes meet the closing quote, so they are doubled to keep it from being
    // escaped.
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

// The caller owns the handle and closes it; a failed open throws.
HANDLE inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE h = ::CreateFileW(path.wstring().c_str(), access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                   disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
    return h;
}

}  // namespace

// Blocks until the program exits, without a time limit. As the streams go to files, no pipe can
// fill up and stall the program.
run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       bool output_unread) {
    if (!environment.empty()) throw std::runtime_error("environments are not run on Windows");
    // Kept apart from the program's own folder, so that the captured streams don't appear among
    // its files.
    temp_folder streams;
    HANDLE out = nullptr;
    if (output_unread) {
        // A pipe whose reader is gone before the program starts.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // The read end is inheritable too: it must be closed before the start, or the child would
        // hold its own pipe open.
        HANDLE reader = nullptr;
        if (!::CreatePipe(&reader, &out, &inherit, 0))
            throw std::runtime_error("cannot make a pipe");
        ::CloseHandle(reader);
    } else {
        out = inheritable(streams / "out", GENERIC_WRITE, CREATE_ALWAYS);
    }
    const HANDLE err = inheritable(streams / "err", GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE in = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    std::wstring line = quoted(marlet::to_utf16(program));
    for (const std::string& argument : arguments)
        line += L" " + quoted(marlet::to_utf16(argument));
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command line, hence the mutable buffer. TRUE lets the
    // child inherit the three stream handles.
    const BOOL started =
        ::CreateProcessW(marlet::to_utf16(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                         nullptr, folder.wstring().c_str(), &start, &child);
    ::CloseHandle(out);
    ::CloseHandle(err);
    ::CloseHandle(in);
    // This process's copies of the stream handles are closed by now, whether or not the start
    // succeeded.
    if (!started) throw std::runtime_error("cannot start " + program);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(child.hThread);
    run_result result;
    result.status = static_cast<int>(code);
    // With output_unread no "out" file was made, and the output stays empty.
    if (!output_unread) result.output = read_file(streams / "out");
    result.errors = read_file(streams / "err");
    return result;
}

temp_folder::temp_folder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0;; ++attempt) {
        const std::filesystem::path candidate =
            base / ("marlet-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt));
        // Creating the folder is also the test for a free name, so two processes cannot both claim
        // one.
        if (::CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        // Only a name already taken is worth another attempt; any other error throws at once.
        if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100) {
            throw std::runtime_error("cannot make a temporary folder");
        }
    }
}

temp_folder::~temp_folder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
