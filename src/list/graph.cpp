/*
 * Writes the references between structures as a DOT graph, handing the text to a sink in pieces.
 * The graph is built first: structures are indexed by name, then one walk over their members
 * numbers the names the file lacks and marks the nodes that take part in a reference. The listing
 * then chooses its nodes, either around one name or over the whole file, writes them, and walks
 * the references again for the edges. Both walks go in file order and share the numbering, so an
 * edge finds the node written for it. Names are held as views, so the image must outlive the
 * graph.
 */
#include "list/graph.h"

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marlet {

namespace {

// Text shown as the listing shows it, inside a DOT string: its backslashes and quotes escaped.
std::string dot_text(std::string_view shown) {
    // A name a"b comes out as a\"b. Line breaks meant for DOT are added by the caller afterwards,
    // since their backslash would be doubled here.
    std::string out;
    for (const char c : shown) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// The structures and the names they refer to, as nodes numbered from 0: the structures in file
// order, then the names the file lacks in the order they are first referred to.
class reference_graph {
public:
    reference_graph(const_image_bytes image, const image_check& check, bool with_neighbours)
        : image_{image}, check_{check} {
        // Every name has to be indexed before the first reference is looked up, or one to a
        // structure further on would be taken for a name the file lacks.
        for (std::size_t i = 0; i < check.blocks.size(); ++i)
            named_[read_text(image, check.blocks[i] + structure_record_layout::name)].push_back(i);
        if (with_neighbours) neighbours_.resize(check.blocks.size());
        touched_.resize(check.blocks.size());
        each_reference([&](std::size_t from, std::size_t to, std::string_view) {
            touched_[from] = true;
            touched_[to] = true;
            if (with_neighbours) {
                neighbours_[from].push_back(to);
                neighbours_[to].push_back(from);
            }
        });
    }

    std::size_t size() const { return check_.blocks.size() + missing_.size(); }
    bool touched(std::size_t node) const { return touched_[node]; }
    // Null where no structure has the name. The index does not change after the constructor fills
    // it, so the pointer stays good while the graph lives.
    const std::vector<std::size_t>* named(std::string_view name) const {
        const auto found = named_.find(name);
        return found == named_.end() ? nullptr : &found->second;
    }
    // Only for a graph built with neighbours; without them there is no list to index.
    const std::vector<std::size_t>& neighbours(std::size_t node) const { return neighbours_[node]; }

    // Calls `take` with each reference: the node of the structure whose member refers, the node
    // referred to, and the member's name; in file order, a name held by several structures once
    // for each of them.
    template <class Take>
    void each_reference(Take&& take) {
        for (std::size_t i = 0; i < check_.blocks.size(); ++i) {
            const std::size_t block = check_.blocks[i];
            const auto members = static_cast<std::size_t>(block_member_count(image_, block));
            for (std::size_t j = 0; j < members; ++j) {
                const member_record m = read_member_record(image_, member_offset(block, j));
                // An empty name means that the member refers to no structure.
                if (m.struct_name.empty()) continue;
                if (const auto* to = named(m.struct_name)) {
                    for (const std::size_t node : *to)
                        take(i, node, m.name);
                    continue;
                }
                take(i, missing_node(m.struct_name), m.name);
            }
        }
    }

    const std::vector<std::string_view>& missing_names() const { return missing_order_; }

private:
    std::size_t missing_node(std::string_view name) {
        // The number is worked out before the name goes in: with 10 structures, the first missing
        // name becomes node 10 and the second 11. A name already there keeps its number, so later
        // walks add no nodes.
        const auto [at, first] = missing_.try_emplace(name, check_.blocks.size() + missing_.size());
        if (first) {
            missing_order_.push_back(name);
            // Grown together with missing_, before `take` sees the new node and uses it as an
            // index.
            touched_.push_back(false);
            if (!neighbours_.empty()) neighbours_.emplace_back();
        }
        return at->second;
    }

    const_image_bytes image_;
    const image_check& check_;
    std::unordered_map<std::string_view, std::vector<std::size_t>> named_;
    std::map<std::string_view, std::size_t> missing_;
    // Needed beside the map, which sorts by name and so loses the order the numbers follow.
    std::vector<std::string_view> missing_order_;
    std::vector<bool> touched_;
    std::vector<std::vector<std::size_t>> neighbours_;
};

// The nodes within `depth` references of `start`, either way.
std::vector<bool> neighbourhood(const reference_graph& graph, const std::vector<std::size_t>& start,
                                int depth) {
    // Goes outwards breadth first, so a node is first reached by a shortest path, and marking it
    // then is enough. A depth of 0 gives the start nodes alone.
    std::vector<bool> shown(graph.size());
    std::deque<std::pair<std::size_t, int>> next;
    for (const std::size_t node : start) {
        shown[node] = true;
        next.emplace_back(node, 0);
    }
    while (!next.empty()) {
        const auto [node, distance] = next.front();
        next.pop_front();
        if (distance == depth) continue;
        for (const std::size_t neighbour : graph.neighbours(node)) {
            if (shown[neighbour]) continue;
            shown[neighbour] = true;
            next.emplace_back(neighbour, distance + 1);
        }
    }
    return shown;
}

// Appended rather than "s" + ...: mingw's g++ 12 at -O3 takes that for an overlapping copy
// (-Wrestrict).
std::string node_id(std::size_t node) {
    std::string id = "s";
    id += std::to_string(node + 1);
    return id;
}

}  // namespace

bool graph_listing(const_image_bytes image, const image_check& check, const graph_choice& choice,
                   const text_sink& out) {
    reference_graph graph{image, check, choice.around.has_value()};
    std::vector<bool> shown;
    if (choice.around) {
        const auto* start = graph.named(*choice.around);
        // Nothing has been sent to `out` yet, so an unknown name leaves no partial graph.
        if (start == nullptr) return false;
        shown = neighbourhood(graph, *start, choice.depth);
    } else {
        shown.resize(graph.size());
        for (std::size_t node = 0; node < graph.size(); ++node)
            shown[node] = choice.all || graph.touched(node);
    }
    std::string text = "digraph structures {\n  node [shape=box];\n";
    std::unordered_map<std::string_view, int> seen;
    for (std::size_t i = 0; i < check.blocks.size(); ++i) {
        const structure_record s = read_structure_record(image, check.blocks[i]);
        const int repeats = static_cast<int>(graph.named(s.name)->size());
        // Counted before hidden structures are skipped, so that Name[2] is the second of its name
        // in the file and not among those shown.
        const int ordinal = ++seen[s.name];
        if (!shown[i]) continue;
        const std::string label = dot_text(repeated_name_label(s.name, repeats, ordinal));
        text += "  " + node_id(i) + " [label=\"" + label + "\\n" + std::to_string(s.member_count) +
                (s.member_count == 1 ? " member" : " members") + "\"];\n";
    }
    const std::vector<std::string_view>& missing = graph.missing_names();
    for (std::size_t k = 0; k < missing.size(); ++k) {
        const std::size_t node = check.blocks.size() + k;
        if (!shown[node]) continue;
        text += "  " + node_id(node) + " [label=\"" + dot_text(shown_name(missing[k])) +
                "\\nnot in the file\", style=dashed];\n";
    }
    graph.each_reference([&](std::size_t from, std::size_t to, std::string_view member) {
        // With a limited depth, an edge between two nodes at the outer rim is drawn too, as both
        // are shown.
        if (!shown[from] || !shown[to]) return;
        text += "  " + node_id(from) + " -> " + node_id(to) + " [label=\"" +
                dot_text(shown_name(member)) + "\"];\n";
        // Keeps the text in memory near 1 MiB however many references there are.
        if (text.size() >= (1 << 20)) {
            out(text);
            text.clear();
        }
    });
    out(text + "}\n");
    return true;
}

}  // namespace marlet
