/*
 * Answers fault::none whatever the step, so no fault is ever injected.
 */
#include "driver/file_io.h"

namespace marlet::io {

fault injected(step) {
    return fault::none;
}

}  // namespace marlet::io
