// Reader for OOXML word-processing packages (.docx) on libzip and pugixml.
//
// One read parses the package once and keeps what both DOCX loaders need:
//   - sections in document order, each with its body blocks (paragraphs and tables) and its
//     header and footer references (default, first-page and even-page variants);
//   - header and footer parts, each read once, in the order of their first reference: section by
//     section, default then first-page then even-page, headers and footers kept apart;
//   - paragraphs with two texts: `text`, what a reader sees (runs, tabs, line breaks, inserted
//     text, field results, content-control contents; never deleted text or field codes), and
//     `marked`, the same text with inline marks:
//         image            "----media/<name>----"
//         footnote ref     "----footnote<i>----"   i = position of the note among kept footnotes
//         endnote ref      "----endnote<i>----"
//         hyperlink        <a href="<target>">link text</a>   (external links only; a target's
//                          double quotes become %22; a link text with a line break stays plain)
//   - the paragraph's style display name as Word shows it (built-in names that styles.xml keeps
//     in lower case, such as "heading 1", come back as "Heading 1"); a paragraph without a style
//     of its own has the document's default paragraph style;
//   - tables as rows of cells with grid spans and vertical merges, resolved by table_grid();
//   - footnotes and endnotes as one text per note (its paragraphs joined with "\n"), separator
//     notes and empty notes left out, numbered from 1 in document order;
//   - image bytes by name (the media file's name), for every image a kept mark refers to.
//
// Bad input never crashes: a file that is not a zip, a package without its main document part,
// malformed XML, a part whose inflated size passes the cap, a DTD (so external entities are never
// expanded) or absurd nesting raise DocxError with a message saying which part and what is wrong.
// A missing or unreadable file raises utils::FileError carrying errno and the path.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvant::docx {

class DocxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReadOptions {
    uint64_t max_part_size = uint64_t(256) << 20;   // inflated bytes of any one part
    uint64_t max_total_size = uint64_t(1) << 30;    // inflated bytes over every part read
    bool read_images = true;                         // read image bytes (marks are written anyway)
};

struct Paragraph {
    std::string text;
    std::string marked;
    std::optional<std::string> style_name;
};

enum class VMerge : uint8_t { None, Restart, Continue };

struct Cell {
    // The cell's paragraphs; those of tables nested in the cell follow in place, row by row and
    // cell by cell.
    std::vector<Paragraph> paragraphs;
    int span = 1;
    VMerge vmerge = VMerge::None;
};

struct Row {
    std::vector<Cell> cells;
    int grid_before = 0;
    int grid_after = 0;
};

struct Table {
    std::vector<Row> rows;
    std::string part;   // the part that holds it
    size_t number = 0;  // its place among the tables of that part, from 1, in document order
};

// What one table may give, merged cells repeated: grid positions, and bytes of cell text over all
// positions or as a padded text grid (rows times the widest cell of each column).
inline constexpr size_t kMaxTablePositions = size_t(1) << 22;
inline constexpr size_t kMaxTableTextBytes = size_t(64) << 20;

using Block = std::variant<Paragraph, Table>;

enum HeaderKind { Default = 0, FirstPage = 1, EvenPage = 2 };

struct Section {
    std::vector<Block> body;
    int header[3] = {-1, -1, -1};  // index into Document::headers by HeaderKind, -1 when none
    int footer[3] = {-1, -1, -1};
};

struct Story {
    std::string part;  // part name inside the package
    std::vector<Block> blocks;
};

struct Image {
    std::string name;
    std::string bytes;
};

struct Document {
    std::vector<Section> sections;
    std::vector<Story> headers;
    std::vector<Story> footers;
    std::vector<std::string> footnotes;
    std::vector<std::string> endnotes;
    std::vector<Image> images;

    // The default header (footer) in force for section i: its own, else the nearest earlier
    // section's (a section without a reference continues the previous one); null when none.
    const Story* section_header(size_t i) const;
    const Story* section_footer(size_t i) const;
};

Document read_file(const std::string& path, const ReadOptions& options = {});
Document read_bytes(std::string_view data, const ReadOptions& options = {});

// A table as a grid: one entry per grid column, null where no cell stands (grid before/after a
// row, the covered columns of a span and the covered rows of a vertical merge when merged cells
// are not duplicated). With duplicate_merged_cells a span repeats its cell and a continued
// vertical merge repeats the cell that starts it. A row whose merge cannot be resolved (a
// continuation without a cell above it) gives its own cells, one per cell element, spans ignored.
// A table past kMaxTablePositions or kMaxTableTextBytes raises DocxError naming it.
using GridRow = std::vector<const Cell*>;
std::vector<GridRow> table_grid(const Table& table, bool duplicate_merged_cells);

// Cell text as a reader sees it: the paragraphs' `text` joined with "\n".
std::string cell_text(const Cell& cell);

}  // namespace orvant::docx
