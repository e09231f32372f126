#pragma once

// Structure files made at random from a seed, for the tests that go over many files.

#include <random>
#include <string>

#include "support/vrk_builder.h"

namespace test_support {

// Every field marlet can write set to zero, texts empty: what the export must restore.
inline vrk::file cleared(vrk::file f) {
    for (vrk::structure& s : f.structures) {
        s.flag = 0;
        s.description.clear();
        for (vrk::member& m : s.members) {
            m.struct_name.clear();
            m.description.clear();
#define VRK_CLEAR_BYTE(field) m.field = 0;
            MARLET_MEMBER_BYTE_FIELDS(VRK_CLEAR_BYTE)
#undef VRK_CLEAR_BYTE
        }
    }
    return f;
}

class generator {
public:
    explicit generator(unsigned seed) : random_(seed) {}

    // A file whose settings every command can express, or, when `wild`, one with any bytes.
    vrk::file file(bool wild) {
        vrk::file f;
        f.typedef_count = pick(0, 9);
        const int structures = pick(0, 12);
        for (int s = 0; s < structures; ++s) {
            vrk::structure st;
            st.name = wild && chance(10) ? text(0, 33, true)
                                         : "S" + std::to_string(s) + text(0, 8, false);
            st.description = chance(40) ? "" : text(1, 32, wild);
            st.flag = static_cast<std::uint8_t>(wild && chance(10) ? pick(2, 255) : pick(0, 1));
            const int members = chance(5) ? 90 : pick(0, 8);
            for (int j = 0; j < members; ++j)
                st.members.push_back(member(j, wild));
            if (wild && chance(20) && !f.structures.empty()) st.name = f.structures.back().name;
            f.structures.push_back(st);
        }
        return vrk::noisy(f);
    }

private:
    vrk::member member(int index, bool wild) {
        vrk::member m;
        // /tm reads a member name up to the first blank.
        m.name = (wild && chance(15)) ? text(0, 33, true)
                                      : "m" + std::to_string(index) + text(0, 6, false, false);
        m.display_format =
            static_cast<std::uint8_t>(wild && chance(10) ? pick(0, 255) : pick(1, 4));
        m.max_length = static_cast<std::uint8_t>(
            chance(10) && m.display_format != 2 && m.display_format != 3 ? 0 : pick(1, 255));
        m.display = static_cast<std::uint8_t>(wild && chance(10) ? pick(0, 255) : pick(0, 1));
        m.linked = static_cast<std::uint8_t>(wild && chance(10) ? pick(0, 255) : pick(0, 1));
        m.child = static_cast<std::uint8_t>(wild && chance(10) ? pick(0, 255) : pick(0, 1));
        m.member_kind = static_cast<std::uint8_t>(wild && chance(10) ? pick(0, 255) : pick(0, 4));
        if (m.member_kind == 4 || chance(30)) {
            m.struct_ref = 1;
            m.struct_name = "T" + text(0, 20, false);
        }
        if (wild && chance(20)) m.struct_name = text(0, 33, true);
        if (wild && chance(10)) m.struct_ref = static_cast<std::uint8_t>(pick(0, 255));
        m.description = chance(30) ? "" : text(1, 32, wild);
        return m;
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    // Safe texts start with a letter and hold letters, digits, blanks and punctuation but no '+';
    // wild ones hold any byte.
    std::string text(int low, int high, bool wild, bool blanks = true) {
        static const std::string safe =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:;/# ";
        const int length = pick(low, high);
        std::string t;
        for (int i = 0; i < length; ++i) {
            if (wild) {
                t += static_cast<char>(pick(1, 255));
            } else {
                const int last = i == 0 ? 51 : static_cast<int>(safe.size()) - (blanks ? 1 : 2);
                t += safe[static_cast<std::size_t>(pick(0, last))];
            }
        }
        return t;
    }

    std::mt19937 random_;
};

}  // namespace test_support
