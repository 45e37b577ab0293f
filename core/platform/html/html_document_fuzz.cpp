// libFuzzer entry point: any bytes as a page. Parsing, the queries the HTML components run, the
// markup of every selected node, the table records and their pipe text must never crash, hang or
// overflow the stack; the builders report page faults as console lines, which go nowhere here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "loader/html/utils/flat_table_utils.h"
#include "loader/html/utils/html_utils.h"
#include "loader/html/utils/table_utils.h"
#include "platform/html/html_document.h"
#include "platform/logging/console.h"
#include "utils/fuzz_support.h"

namespace h = orvant::html;
namespace lh = orvant::loader::html;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvant::fuzz::run([&] {
        orvant::console::set_sink([](std::string_view) {});
        std::string_view text(reinterpret_cast<const char*>(data), size);
        h::Response page("http://fuzz/", text);
        lh::head_meta_entries(page);
        lh::title_text(page);
        for (const char* q : {"body", "a::attr(href)", ":scope > *"}) page.css(q).getall();
        size_t walked = 0;
        for (const auto& body : page.css("body")) {
            std::vector<h::SelectorList> stack{body.css(":scope::text, :scope > *")};
            while (!stack.empty() && walked < 2000) {
                h::SelectorList l = std::move(stack.back());
                stack.pop_back();
                for (const auto& node : l) {
                    ++walked;
                    node.get();
                    node.xpath("name()").get();
                    if (node.is_element()) {
                        node.attrib();
                        stack.push_back(node.css(":scope::text, :scope > *"));
                    }
                }
            }
        }
        for (const auto& table : page.css("table")) {
            lh::TableUtils t(table);
            lh::TableRecord rec = t.get_table();
            if (rec.failed) continue;
            if (rec.row_types.size() != rec.grid.size()) std::abort();
            for (const auto& row : rec.grid)
                if (static_cast<int64_t>(row.size()) != t.colcount()) std::abort();
            lh::convert_to_texts(rec.grid, rec.row_types, rec.widths);
            // the same rows through the flat builder
            std::vector<lh::FlatRow> rows;
            for (auto* r : lh::table_rows(table.node())) {
                lh::FlatRow fr;
                fr.html_tags = {"tr"};
                fr.cells.emplace();
                for (auto* c : lh::row_cells(r)) {
                    h::Selector cs(table.document(), c);
                    fr.cells->push_back({lh::cell_text(c), {cs.name()}, cs.attr("colspan"), cs.attr("rowspan")});
                }
                rows.push_back(std::move(fr));
            }
            lh::FlatTableUtils().generate_tables(rows);
        }
    });
}
