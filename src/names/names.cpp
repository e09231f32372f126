#include "names/names.h"

namespace marlet {

file_names derive_names(std::string_view argument) {
    const std::size_t last_slash = argument.rfind('/');
    const std::size_t component = last_slash == std::string_view::npos ? 0 : last_slash + 1;
    const std::size_t stop = argument.find('.', component);
    if (stop == std::string_view::npos) {
        return {std::string{argument} + ".vrk", std::string{argument} + ".bak"};
    }
    return {std::string{argument}, std::string{argument.substr(0, stop)} + ".bak"};
}

}  // namespace marlet
