#pragma once

// The bytes of a JSON string that the programs wrote a byte a character (each byte as the
// character of its code).

#include <nlohmann/json.hpp>

#include <string>

namespace test_support {

inline std::string bytes_of(const nlohmann::json& value) {
    const std::string utf8 = value.get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else {
            bytes += static_cast<char>(((c & 0x03) << 6) |
                                       (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        }
    }
    return bytes;
}

}  // namespace test_support
