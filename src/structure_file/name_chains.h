#pragma once

// The blocks of each structure name, chained in file order, found in one pass over the blocks:
// the merge, marlet-check and the export each ask which blocks bear a name. Block numbers are
// 32 bits, as the file's header counts its blocks.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marlet {

class name_chains {
public:
    using block_number = std::uint32_t;
    static constexpr block_number none = static_cast<block_number>(-1);

    struct chain {
        block_number first = none;
        block_number last = none;
        std::uint32_t count = 0;
    };

    // Chains the blocks of this name; the others are passed over, unless every name is chained.
    void want(std::string_view name) { chains_.try_emplace(name); }
    bool empty() const { return chains_.empty(); }

    // Walks `count` blocks once; `name_of(i)` is block i's name, or none for a block to pass
    // over. With `every_name`, each name met is chained, and firsts() holds the first block of
    // each in file order.
    template <class NameOf>
    void walk(std::size_t count, const NameOf& name_of, bool every_name = false) {
        next_.assign(count, none);
        if (every_name) chains_.reserve(count);
        for (block_number i = 0; i < count; ++i) {
            const std::optional<std::string_view> name = name_of(i);
            if (!name) continue;
            chain* named = nullptr;
            if (every_name) {
                named = &chains_[*name];
            } else if (const auto found = chains_.find(*name); found != chains_.end()) {
                named = &found->second;
            } else {
                continue;
            }
            if (named->count++ == 0) {
                named->first = i;
                if (every_name) firsts_.push_back(i);
            } else {
                next_[named->last] = i;
            }
            named->last = i;
        }
    }

    // The chain of a name wanted or met; empty for another.
    chain of(std::string_view name) const {
        const auto found = chains_.find(name);
        return found != chains_.end() ? found->second : chain{};
    }
    block_number next(block_number block) const { return next_[block]; }
    const std::vector<block_number>& firsts() const { return firsts_; }

private:
    std::unordered_map<std::string_view, chain> chains_;
    std::vector<block_number> next_;
    std::vector<block_number> firsts_;
};

}  // namespace marlet
