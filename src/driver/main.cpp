#include <cstdio>

#include "driver/run.h"

int main(int argc, char** argv) {
    const auto ended = marlet::run(argc, argv, stdout);
    if (!ended) return 0;
    std::fwrite(ended->message.data(), 1, ended->message.size(), stdout);
    return ended->status;
}
