// Writes the benchmark workloads: a structure file and an edit file, the same bytes on every run.
//
//   generate typical DIR                 300 structures of 12 members; 50 x 10 edits
//   generate large DIR [MEGABYTES] [N]   10-member structures filling MEGABYTES (default 256);
//                                        N structure edits (default 500) of 500 member edits
//   generate duplicates DIR              20,000 structures of one name, 10 members; 1 x 50 edits
//   generate many DIR                    20,000 structures of 10 members; 20,000 structure edits
//                                        of 10 member edits, one for each structure
//   generate wide DIR                    200 structures of 2,000 members; 200 x 500 edits
//
// Writes DIR/WORKLOAD.vrk and DIR/WORKLOAD.edits.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "structure_file/layout.h"

namespace {

namespace structure = marlet::structure_record_layout;
namespace member = marlet::member_record_layout;

// Zero-padded to seven digits, so index 42 gives S0000042. The buffer holds the letter, the 20
// digits of the largest 64-bit index and the terminator.
std::string structure_name(std::size_t index) {
    char name[24];
    std::snprintf(name, sizeof name, "S%07zu", index);
    return name;
}

// Both the records and the edit lines take member names from here, so an edit matches a member as
// long as its index is below the member count.
std::string member_name(std::size_t index) {
    return "member_" + std::to_string(index);
}

// Streams a structure file through the program's own layout module.
class structure_writer {
public:
    // The header goes out first and is never revisited, so the count passed here must equal the
    // number of add calls that follow. The typedef count is derived from it by whole division: 300
    // structures give 42.
    structure_writer(const std::string& path, std::int32_t structures)
        : out_(path, std::ios::binary) {
        std::vector<std::uint8_t> header(marlet::file_header_layout::size, 0);
        marlet::write_i32(header, marlet::file_header_layout::structure_count, structures);
        marlet::write_i32(header, marlet::file_header_layout::typedef_count, structures / 7);
        put(header);
    }

    // Appends one block, the structure record followed directly by its member records, so call
    // order is file order. The seed changes only flag and kind values, never sizes.
    void add(const std::string& name, std::size_t members, std::size_t seed) {
        // Starting from zeros gives every byte not set below a fixed value, which keeps the output
        // repeatable.
        std::vector<std::uint8_t> record(structure::size, 0);
        marlet::write_text(record, structure::name, name);
        marlet::write_text(record, structure::description, "Structure " + name);
        marlet::write_i32(record, structure::member_count, static_cast<std::int32_t>(members));
        record[structure::structure_flag] = static_cast<std::uint8_t>(seed % 2);
        put(record);
        for (std::size_t j = 0; j < members; ++j) {
            std::vector<std::uint8_t> m(member::size, 0);
            marlet::write_text(m, member::name, member_name(j));
            marlet::write_text(m, member::description,
                               "Member " + std::to_string(j) + " of " + name);
            m[member::display_format] = 1;
            m[member::display] = 1;
            m[member::max_length] = 25;
            // Kinds cycle through 0 to 3, starting at a different one for each structure: seed 3,
            // member 2 gives 5 % 4 = 1.
            m[member::member_kind] = static_cast<std::uint8_t>((seed + j) % 4);
            put(m);
        }
    }

    // Appends raw bytes that no header count covers, so it belongs after the last add.
    void trailing(const std::string& bytes) {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    void put(const std::vector<std::uint8_t>& bytes) {
        out_.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream out_;
};

// One member line of each command in turn, so that every field group is exercised.
std::string member_line(std::size_t k, const std::string& name) {
    switch (k % 10) {
        case 0:
            return "/l+" + name;
        case 1:
            return "/c-" + name;
        case 2:
            return "/d+" + name;
        case 3:
            // Only values of k ending in 3 arrive here, so the lengths run 4, 14, up to 194, then
            // repeat: k = 23 gives /a24+.
            return "/a" + std::to_string(1 + k % 200) + "+" + name;
        case 4:
            return "/y12+" + name;
        case 5:
            return "/s+" + name;
        case 6:
            return "/e+" + name;
        case 7:
            return "/r-" + name;
        case 8:
            // The name is the one structure_name(1) produces.
            return "/oS0000001+" + name;
        default:
            return "/tm:" + name + " Description " + std::to_string(k);
    }
}

// Each /x line comes before the lines that belong to it. The member count is a divisor and must
// not be zero.
void write_edits(const std::string& path, const std::vector<std::string>& structures,
                 std::size_t member_edits, std::size_t members) {
    // Binary mode keeps each newline a single byte on every platform.
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < structures.size(); ++i) {
        out << (i % 3 == 0 ? "/x-" : "/x+") << structures[i] << "\n";
        if (i % 5 == 0) out << "/ts:Edited " << structures[i] << "\n";
        for (std::size_t k = 0; k < member_edits; ++k) {
            // The step of 7 shares no factor with 10, 12 or 2000, so no member repeats until all
            // have been named: with 12 members and i = 1 the indexes go 1, 8, 3, 10. Adding i to k
            // starts each structure at a different command. With 10 members, commands and members
            // repeat together every ten lines, so within one structure a member keeps the same
            // command.
            out << member_line(k + i, member_name((k * 7 + i) % members)) << "\n";
        }
    }
}

int usage() {
    std::fputs(
        "usage: generate typical|large|duplicates|many|wide DIR [MEGABYTES] [STRUCTURE-EDITS]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string workload = argv[1];
    // The stream creates files but not directories, so DIR must already exist.
    const std::string base = std::string(argv[2]) + "/" + workload;
    if (workload == "typical") {
        const std::size_t count = 300;
        structure_writer file(base + ".vrk", count);
        for (std::size_t i = 0; i < count; ++i)
            file.add(structure_name(i), 12, i);
        std::vector<std::string> names;
        // Picks structures 1, 7, 13 up to 295, all below 300, so every edit finds its structure.
        for (std::size_t i = 0; i < 50; ++i)
            names.push_back(structure_name(i * 6 + 1));
        write_edits(base + ".edits", names, 10, 12);
    } else if (workload == "large") {
        const std::size_t megabytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256;
        const std::size_t edits = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 500;
        const std::size_t block = structure::size + 10 * member::size;
        // Rounds down, so the blocks stay within the requested size; the header and the trailing
        // bytes come on top.
        const std::size_t count = (megabytes << 20) / block;
        structure_writer file(base + ".vrk", static_cast<std::int32_t>(count));
        for (std::size_t i = 0; i < count; ++i)
            file.add(structure_name(i), 10, i);
        // Gives the file bytes beyond its last block: a line end and a Ctrl-Z.
        file.trailing("\r\n\x1a");
        std::vector<std::string> names;
        // The large prime step scatters the edits across the file instead of following file order.
        for (std::size_t i = 0; i < edits; ++i)
            names.push_back(structure_name((i * 7919) % count));
        write_edits(base + ".edits", names, 500, 10);
    } else if (workload == "duplicates") {
        const std::size_t count = 20000;
        structure_writer file(base + ".vrk", count);
        // The shared name makes one /x line apply to all the blocks, while the seed still varies
        // their contents.
        for (std::size_t i = 0; i < count; ++i)
            file.add("Same", 10, i);
        write_edits(base + ".edits", {"Same"}, 50, 10);
    } else if (workload == "many") {
        const std::size_t count = 20000;
        structure_writer file(base + ".vrk", count);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            file.add(structure_name(i), 10, i);
            // 7919 shares no factor with 20,000, so each structure is named exactly once, out of
            // file order: i = 3 gives 23757 % 20000 = 3757.
            names.push_back(structure_name((i * 7919) % count));
        }
        write_edits(base + ".edits", names, 10, 10);
    } else if (workload == "wide") {
        const std::size_t count = 200;
        structure_writer file(base + ".vrk", count);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            file.add(structure_name(i), 2000, i);
            names.push_back(structure_name(i));
        }
        // Each structure gets 500 edits to 500 different members, a quarter of its 2,000.
        write_edits(base + ".edits", names, 500, 2000);
    } else {
        // Writers are created only inside the matching branches, so an unknown workload leaves no
        // files behind.
        return usage();
    }
    return 0;
}
