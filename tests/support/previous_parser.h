#pragma once

// The parser as it was before it was made faster: the reference of the differential test.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit_file/parser.h"

namespace marlet::previous {

std::optional<failure> parse_edit_text(std::string text, std::string_view file_name,
                                       edit_table& table,
                                       std::vector<malformed_line>* every = nullptr);

}  // namespace marlet::previous
