// libFuzzer entry point: bytes as the rules and characters of one page through the ruled-table
// finder (merge, crossings, cells, tables, cell text), with a small and the default crossing
// bound. It must end without a crash, within the work its bound allows, and keep the grid's
// shape: every row as wide as the table has columns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/pdf_tables/ruled_tables.h"
#include "utils/fuzz_support.h"

using namespace orvant::pdf_tables;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvant::fuzz::run([&] {
        std::vector<Edge> edges;
        std::vector<TextChar> chars;
        size_t i = 0;
        auto byte = [&] { return i < size ? data[i++] : uint8_t(0); };
        // Coordinates on a coarse lattice, so rules meet and snap often.
        auto at = [&] { return double(byte()) * 4 + (byte() % 4); };
        while (i + 5 <= size && edges.size() + chars.size() < 6000) {
            uint8_t kind = byte();
            double a = at(), b = at();
            double len = double(byte()) * 3;
            if (kind % 3 == 0) edges.push_back({true, a, b, a, b + len});
            else if (kind % 3 == 1) edges.push_back({false, a, b, a + len, b});
            else chars.push_back({kind & 8 ? " " : "t", a, b, a + 5, b + 10, (kind & 16) == 0});
        }
        for (size_t limit : {size_t(64), Settings{}.max_crossings}) {
            Settings s;
            s.max_crossings = limit;
            bool over = false;
            std::vector<Table> tables = tables_from_edges(merge_edges(edges, s), s, &over);
            if (over && !tables.empty()) std::abort();
            for (const Table& t : tables) {
                auto text = extract_table(t, chars, s);
                if (text.size() != t.grid.size()) std::abort();
                for (size_t r = 0; r < text.size(); ++r)
                    if (text[r].size() != t.grid[r].size() || t.grid[r].size() != t.grid[0].size()) std::abort();
            }
        }
    });
}
