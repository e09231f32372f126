/*
 * Writes the structures and their references as DOT text in two walks over the checked blocks. The
 * first emits a numbered node for each structure; the second turns each member's reference into
 * edges and gathers the names that no structure bears. Those names get their nodes last, since
 * they are known only after the second walk. Text goes to the sink in pieces, so a large graph
 * need not be held whole.
 */
#include "list/graph.h"

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marlet {

namespace {

// Text shown as the listing shows it, inside a DOT string: its backslashes and quotes escaped.
std::string dot_text(std::string_view shown) {
    std::string out;
    for (const char c : shown) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

void graph_listing(const_image_bytes image, const image_check& check, const text_sink& out) {
    // Maps a name to the numbers, from 1, of the structures that bear it. The keys are views into
    // the image, which must stay in place throughout.
    std::unordered_map<std::string_view, std::vector<std::size_t>> nodes_named;
    for (std::size_t i = 0; i < check.blocks.size(); ++i)
        nodes_named[read_text(image, check.blocks[i] + structure_record_layout::name)].push_back(i +
                                                                                                 1);
    std::string text = "digraph structures {\n  node [shape=box];\n";
    std::unordered_map<std::string_view, int> seen;
    for (std::size_t i = 0; i < check.blocks.size(); ++i) {
        const structure_record s = read_structure_record(image, check.blocks[i]);
        const std::string label = dot_text(repeated_name_label(
            s.name, static_cast<int>(nodes_named[s.name].size()), ++seen[s.name]));
        text += "  s" + std::to_string(i + 1) + " [label=\"" + label + "\\n" +
                std::to_string(s.member_count) + (s.member_count == 1 ? " member" : " members") +
                "\"];\n";
    }
    // The names referred to that the file lacks, in the order they are first referred to.
    std::map<std::string_view, std::size_t> missing;
    // The map sorts by name, so the order of first reference is kept apart.
    std::vector<std::string_view> missing_order;
    std::string edges;
    for (std::size_t i = 0; i < check.blocks.size(); ++i) {
        const std::size_t block = check.blocks[i];
        const auto members = static_cast<std::size_t>(block_member_count(image, block));
        for (std::size_t j = 0; j < members; ++j) {
            const member_record m = read_member_record(image, member_offset(block, j));
            if (m.struct_name.empty()) continue;
            const std::string edge = " [label=\"" + dot_text(shown_name(m.name)) + "\"];\n";
            const auto found = nodes_named.find(m.struct_name);
            if (found != nodes_named.end()) {
                for (const std::size_t to : found->second)
                    edges += "  s" + std::to_string(i + 1) + " -> s" + std::to_string(to) + edge;
                continue;
            }
            // Missing names are numbered on from the structures. With 10 structures the first gets
            // 11 and the second 12, as the size is taken before the insertion; a name already
            // there keeps its number.
            auto [at, first] =
                missing.try_emplace(m.struct_name, check.blocks.size() + 1 + missing.size());
            if (first) missing_order.push_back(m.struct_name);
            edges += "  s" + std::to_string(i + 1) + " -> s" + std::to_string(at->second) + edge;
        }
        // Edges may go out before the dashed nodes they point to are described, since DOT lets an
        // edge name a node first.
        if (edges.size() >= (1 << 20)) {
            text += edges;
            edges.clear();
            out(text);
            text.clear();
        }
    }
    for (const std::string_view name : missing_order) {
        text += "  s" + std::to_string(missing[name]) + " [label=\"" + dot_text(shown_name(name)) +
                "\\nnot in the file\", style=dashed];\n";
    }
    out(text + edges + "}\n");
}

}  // namespace marlet
