#include "driver/run.h"

int main(int argc, char** argv) {
    return marlet::run_main(argc, argv, marlet::io::real_file_system());
}
