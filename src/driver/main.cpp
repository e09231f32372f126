/*
 * Runs marlet on the real file system and returns run_main's exit status.
 */
#include "driver/run.h"
#include "program_main.h"

int program_main(int argc, char** argv) {
    return marlet::run_main(argc, argv, marlet::io::real_file_system());
}
