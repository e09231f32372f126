// In-process benchmarks of the parser and the merge, with Google Benchmark.
//
//   bench_inprocess [--benchmark_filter=...]
//
// Parse: the edit file of 500 /x lines of 500 member lines each (250,000 lines), or the file
// BENCH_EDITS names, parsed from memory into a fresh table; the rate is of edit text. Every
// allocation of 128 KiB or more is a mapping of its own, given back when freed, so that each
// iteration's table is new memory as a run's is: page_faults counts a parse's, table_bytes the
// table's bytes per member edit.
// MergeFiles: the edit file BENCH_EDITS merged into the structure file BENCH_VRK.
// WideBlocks/N: a merge of one structure edit of 500 member edits into 20 blocks of N members.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef __linux__
#include <malloc.h>
#include <sys/resource.h>
#endif

#include "edit_file/parser.h"
#include "structure_file/layout.h"
#include "structure_file/merge.h"

namespace {

namespace structure = marlet::structure_record_layout;
namespace member = marlet::member_record_layout;

std::vector<std::uint8_t> file_of_blocks(std::size_t blocks, std::size_t members) {
    std::vector<std::uint8_t> image(marlet::file_header_layout::size, 0);
    marlet::write_i32(image, marlet::file_header_layout::structure_count,
                      static_cast<std::int32_t>(blocks));
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t at = image.size();
        image.resize(at + structure::size + members * member::size, 0);
        marlet::write_text(image, at + structure::name, "Wide");
        marlet::write_i32(image, at + structure::member_count, static_cast<std::int32_t>(members));
        for (std::size_t j = 0; j < members; ++j) {
            marlet::write_text(image, marlet::member_offset(at, j) + member::name,
                               "member_" + std::to_string(j));
        }
    }
    return image;
}

// The edit file named by BENCH_EDITS, or 500 /x lines of 500 /l and /tm lines.
std::string full_table_text() {
    if (const char* path = std::getenv("BENCH_EDITS")) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string text;
    for (int s = 0; s < 500; ++s) {
        text += "/x+S" + std::to_string(s) + "\n";
        for (int m = 0; m < 500; ++m)
            text += (m % 2 ? "/l+member_" : "/tm:member_") + std::to_string(m) +
                    (m % 2 ? "\n" : " Text\n");
    }
    return text;
}

// The page faults of this process so far.
long page_faults() {
#ifdef __linux__
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) return usage.ru_minflt + usage.ru_majflt;
#endif
    return 0;
}

void Parse(benchmark::State& state) {
#ifdef __linux__
    // A fixed threshold: glibc would otherwise raise it to the size of a freed table and serve
    // the next one from memory it keeps.
    if (::mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 0) state.SkipWithError("mallopt failed");
#endif
    const std::string text = full_table_text();
    long faults = 0;
    double table_bytes = 0;
    for (auto _ : state) {
        // Copying the text in and freeing the table are not the parse.
        state.PauseTiming();
        std::string copy = text;
        marlet::edit_table table;
        const long before = page_faults();
        state.ResumeTiming();
        if (marlet::parse_edit_text(std::move(copy), "bench", table)) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(table.structure_edits.data());
        state.PauseTiming();
        faults += page_faults() - before;
        table_bytes =
            static_cast<double>(table.member_edits.size() * sizeof(marlet::member_edit) +
                                table.structure_edits.size() * sizeof(marlet::structure_edit)) /
            static_cast<double>(std::max<std::size_t>(table.member_edits.size(), 1));
        table = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["page_faults"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    state.counters["table_bytes"] = table_bytes;
}
BENCHMARK(Parse)->Unit(benchmark::kMillisecond);

void WideBlocks(benchmark::State& state) {
    const auto members = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> image = file_of_blocks(20, members);
    const marlet::image_check check = marlet::check_image(image);
    std::string text = "/x+Wide\n";
    for (std::size_t k = 0; k < 500; ++k)
        text += "/l+member_" + std::to_string((k * 7) % (members * 2)) + "\n";
    marlet::edit_table table;
    if (marlet::parse_edit_text(text, "bench", table)) state.SkipWithError("parse failed");
    for (auto _ : state) {
        std::size_t groups = 0;
        marlet::changed_pages changed{image.size()};
        benchmark::DoNotOptimize(marlet::apply_edits(image, check.blocks, table, changed, groups));
    }
}
// The merge of the edit file BENCH_EDITS into the structure file BENCH_VRK, when both are set.
void MergeFiles(benchmark::State& state) {
    const char* vrk = std::getenv("BENCH_VRK");
    const char* edits = std::getenv("BENCH_EDITS");
    if (vrk == nullptr || edits == nullptr) {
        state.SkipWithError("BENCH_VRK and BENCH_EDITS name the files");
        return;
    }
    std::ifstream in(vrk, std::ios::binary);
    const std::vector<std::uint8_t> original{std::istreambuf_iterator<char>(in), {}};
    std::ifstream edit_file(edits, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(edit_file), {}};
    marlet::edit_table table;
    if (marlet::parse_edit_text(marlet::edit_text_from_bytes(std::move(text)), edits, table)) {
        state.SkipWithError("parse failed");
    }
    const marlet::image_check check = marlet::check_image(original);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint8_t> image = original;
        state.ResumeTiming();
        std::size_t groups = 0;
        marlet::changed_pages changed{image.size()};
        benchmark::DoNotOptimize(marlet::apply_edits(image, check.blocks, table, changed, groups));
    }
}
BENCHMARK(MergeFiles)->Unit(benchmark::kMillisecond);

BENCHMARK(WideBlocks)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(31)
    ->Arg(32)
    ->Arg(256)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
