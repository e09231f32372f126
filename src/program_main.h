#pragma once

// Each program's entry point, included by its main file alone. The programs take their arguments
// as bytes in UTF-8 and write bytes: on Windows the command line comes in UTF-16 and is turned
// into UTF-8, so that names outside the ANSI code page reach every call whole, and the standard
// streams are put in binary mode, so that a script sees the same bytes ("\n") as on Linux.

int program_main(int argc, char** argv);

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "utf16.h"

extern "C" int wmain(int argc, wchar_t** wide_argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(marlet::to_utf8(wide_argv[i]));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    static_cast<void>(_setmode(_fileno(stdout), _O_BINARY));
    static_cast<void>(_setmode(_fileno(stderr), _O_BINARY));
    static_cast<void>(_setmode(_fileno(stdin), _O_BINARY));
    return program_main(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return program_main(argc, argv);
}
#endif
