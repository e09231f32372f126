// Exchanges two names over and over (renameat2 with RENAME_EXCHANGE), as another user who may
// write their folder can while a run goes on, until the file STOP exists or a minute has gone by,
// so that it ends whatever becomes of the test that started it:
//   swap_names A B STOP
// Exits 0 once it has exchanged them at least once, 1 where it never could.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: swap_names A B STOP\n", stderr);
        return 2;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    long exchanged = 0;
    while (::access(argv[3], F_OK) != 0 && std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) {
                ++exchanged;
            }
        }
    }
    if (exchanged == 0) {
        std::perror("swap_names");
        return 1;
    }
    return 0;
}
