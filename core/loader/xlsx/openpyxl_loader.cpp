/*
 * Turns an opened workbook into one table per sheet. read_workbook_tables opens the file under the
 * given limits and walks the sheets by index. For each sheet it collects the cell strings through
 * sheet_rows and, only when asked, renders those rows as Markdown through table_render.
 */
#include "loader/xlsx/openpyxl_loader.h"

#include "platform/table_render/table_render.h"

namespace orvant::loader::xlsx {

std::vector<Row> sheet_rows(const orvant::xlsx::Sheet& sheet) {
    std::vector<Row> rows;
    rows.reserve(sheet.row_count());
    // The row number passed by for_each_row is ignored, so rows are kept in the order the sheet
    // yields them. Each cell is turned into a string by the sheet's own text().
    sheet.for_each_row([&](uint32_t, const std::vector<orvant::xlsx::CellValue>& cells) {
        Row row;
        row.reserve(cells.size());
        for (const auto& c : cells) row.push_back(sheet.text(c));
        rows.push_back(std::move(row));
    });
    return rows;
}

std::vector<SheetTable> read_workbook_tables(const std::string& path, bool with_text, const orvant::xlsx::Limits& limits) {
    auto wb = orvant::xlsx::Workbook::open(path, limits);
    std::vector<SheetTable> out;
    out.reserve(wb.sheet_count());
    for (size_t i = 0; i < wb.sheet_count(); ++i) {
        orvant::xlsx::Sheet sheet = wb.sheet(i);
        SheetTable t;
        t.sheet_name = sheet.name();
        t.rows = sheet_rows(sheet);
        // When with_text is false the text stays empty; the Python read_tables binding passes
        // false to skip rendering.
        if (with_text) t.text = table_render::markdown(t.rows);
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace orvant::loader::xlsx
