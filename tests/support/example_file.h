#pragma once

#include "support/vrk_builder.h"

namespace vrk {

// The structures of examples/shapes.vrk.
file example_file();

}  // namespace vrk
