#pragma once

// Access ACLs in the system's encoding (system.posix_acl_access), for tests that give a file or a
// folder one: version 2, then each entry's tag, permissions and id, little-endian.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support::acl {

struct entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};

constexpr std::uint16_t user_object = 0x01, named_user = 0x02, group_object = 0x04,
                        named_group = 0x08, mask = 0x10, other = 0x20;

inline std::string encoded(const std::vector<entry>& entries) {
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>(value >> (8 * i));
    };
    put(2, 4);
    for (const entry& e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return bytes;
}

}  // namespace test_support::acl
