/*
 * Renders one table record from its raw rows and captions as markdown, CSV or HTML, and cuts it
 * when the rendering is longer than the chunk size. chunk_table first renders the table with
 * integer row labels, and a table that fits becomes one chunk. Otherwise split_table pads the rows
 * to one width, renders again with row 0 as the header and splits the text (CSV only between
 * records). It then frames each piece with the upper caption and header, or the closing part and
 * lower caption. add_table_relations ids every piece from a digest of the table's markdown form.
 */
#include "chunker/table/table_chunker.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "host/host_rules.h"
#include "platform/table_render/table_render.h"
#include "model/element_constants.h"
#include "model/metadata_keys.h"

namespace orvant::chunker {

namespace {

enum class Format { Markdown, Csv, Html };

// Only a string naming one of the three formats passes; any other value, a non-string included,
// throws with the host's text form of it.
Format format_of(const Value& table_format) {
    if (table_format.is_str()) {
        const std::string& f = table_format.as_str();
        if (f == kMarkdown) return Format::Markdown;
        if (f == kCsv) return Format::Csv;
        if (f == kHtml) return Format::Html;
    }
    throw std::invalid_argument("Unsupported table format: " + host::str(table_format));
}

// The table rows, an empty list when absent.
Value rows_of(const Metadata& metadata) {
    const Value* raw = metadata.find(keys::id(keys::raw_table));
    if (!raw || raw->is_none()) return Value(List{});
    return *raw;
}

// A raw_table that is not a sequence counts as no rows, so split_table keeps that table as one
// piece.
size_t row_count(const Value& rows) { return rows.is_sequence() ? rows.items().size() : 0; }

std::string caption(const Metadata& metadata, std::string_view key) {
    const Value* v = metadata.find(key);
    if (!v || v->is_none()) return {};
    return v->is_str() ? v->as_str() : host::str(*v);
}

// The table alone, as the renderer writes it. `header_row`: row 0 gives the column labels;
// `header_only`: no data rows (the frame of the header alone).
std::string render_rows(Format format, const Value& rows, bool header_row, bool need_index, bool header_only) {
    table_render::Table t;
    // With `header_only` the rows must not be empty because the first row is read; split_table
    // calls it only with two rows or more.
    if (header_only)
        t = table_render::frame_with_header(Value::list({rows.items().front()}));
    else
        t = header_row ? table_render::frame_with_header(rows) : table_render::frame(rows);
    switch (format) {
        case Format::Markdown: return table_render::to_markdown(t, need_index);
        case Format::Csv: return table_render::to_csv(t, need_index);
        case Format::Html: return table_render::to_html(t, need_index);
    }
    return {};
}

std::string framed(const std::string& upper, const std::string& body, const std::string& lower) {
    // Stripping the whole text drops the blank lines an empty caption leaves, so a table with no
    // captions is its body alone.
    return std::string(host::strip(upper + "\n\n" + body + "\n\n" + lower));
}

// Upper and lower frame of the pieces of a padded table.
std::pair<std::string, std::string> frames(Format format, const Value& rows, const Metadata& metadata, bool need_index) {
    std::string upper = caption(metadata, keys::upper_table_caption);
    std::string lower = caption(metadata, keys::lower_table_caption);
    std::string header;
    switch (format) {
        case Format::Markdown: {
            // the header line and the separator line: the renderer writes one line per row
            std::string text = render_rows(format, rows, true, need_index, false);
            size_t first = text.find('\n');
            // When the rendering has only one line, `second` stays npos and the whole text is the
            // header.
            size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
            header = text.substr(0, second);
            return {upper + "\n\n" + header, "\n" + lower};
        }
        case Format::Csv:
            header = std::string(host::strip(render_rows(format, rows, true, need_index, true)));
            return {upper + "\n\n" + header, "\n" + lower};
        case Format::Html: {
            std::string text = render_rows(format, rows, true, need_index, true);
            // The header-only table is cut before its closing tbody tag, so the upper frame leaves
            // the body open for rows and the lower frame closes it.
            header = std::string(host::rstrip(std::string_view(text).substr(0, text.find("</tbody>"))));
            return {upper + "\n\n" + header, "</tbody>\n</table>\n\n" + lower};
        }
    }
    return {};
}

std::vector<std::string> split_rows(const TextSplitting& splitter, const std::string& text) {
    if (!splitter.native) return splitter.foreign(text);
    return splitter.native->split_text(text);
}

// A one-character text that `text` does not hold and that no strip removes, found in one pass: a
// control character when one is free, else a private-use character; none only for a text made to
// hold every one of them.
std::optional<std::string> free_character(const std::string& text) {
    bool control[32] = {};
    // These sets record which control bytes, which BMP private-use code points (U+E000 to U+F8FF)
    // and which plane 15 private-use code points (indexed by their low 16 bits) the text holds.
    std::vector<bool> bmp(0xF900 - 0xE000), plane15(0x10000);
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        if (b[i] < 32) {
            control[b[i]] = true;
        } else if ((b[i] == 0xEE || b[i] == 0xEF) && i + 2 < n) {
            const char32_t cp = char32_t(b[i] & 0x0F) << 12 | char32_t(b[i + 1] & 0x3F) << 6 | (b[i + 2] & 0x3F);
            if (cp >= 0xE000 && cp < 0xF900) bmp[cp - 0xE000] = true;
        } else if (b[i] == 0xF3 && i + 3 < n && b[i + 1] >= 0xB0) {
            plane15[size_t(b[i + 1] & 0x0F) << 12 | size_t(b[i + 2] & 0x3F) << 6 | (b[i + 3] & 0x3F)] = true;
        }
    }
    // Tab to carriage return are skipped and 28 to 31 are never tried, so no whitespace byte is
    // chosen. For example, a text holding byte 1 but not byte 2 gets byte 2.
    for (unsigned char ch = 1; ch < 28; ++ch)
        if (!control[ch] && !(ch >= '\t' && ch <= '\r')) return std::string(1, static_cast<char>(ch));
    for (char32_t k = 0; k < bmp.size(); ++k)
        if (!bmp[k]) {
            const char32_t cp = 0xE000 + k;
            return std::string{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (cp & 0x3F))};
        }
    // The loop stops before 0xFFFE, so the noncharacters U+FFFFE and U+FFFFF are never chosen.
    for (char32_t k = 0; k < 0xFFFE; ++k)
        if (!plane15[k])
            return std::string{static_cast<char>(0xF3), static_cast<char>(0xB0 | (k >> 12)),
                               static_cast<char>(0x80 | ((k >> 6) & 0x3F)), static_cast<char>(0x80 | (k & 0x3F))};
    return std::nullopt;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t done = 0;
    // The search resumes at `done`, which moves on by `from.size()` per match, so `from` must not
    // be empty.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, done)) {
        out.append(text, done, pos - done);
        out += to;
        done = pos + from.size();
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
}

// The rendered CSV table cut between records: while the splitter cuts at line breaks, a line break
// inside a quoted field stands in as one other character, so a record is never cut between its
// lines. Only the table's own CSV is read for quotes (a caption's quotes quote nothing).
std::vector<std::string> split_csv_records(const TextSplitting& splitter, const Record& table, const Value& rows,
                                           bool need_index) {
    std::optional<std::string> free = free_character(table.text);
    if (!free) return split_rows(splitter, table.text);
    const std::string& stand_in = *free;
    // This is the same CSV body render_table just wrote with row 0 as the header, so the framed
    // text matches table.text except for the guarded breaks.
    std::string body(host::strip(render_rows(Format::Csv, rows, true, need_index, false)));
    std::string guarded;
    guarded.reserve(body.size());
    bool quoted = false;
    for (char ch : body) {
        // A doubled quote inside a field flips the state twice, so the field stays quoted after
        // it.
        if (ch == '"') quoted = !quoted;
        if (quoted && ch == '\n')
            guarded += stand_in;
        else
            guarded += ch;
    }
    std::vector<std::string> pieces =
        split_rows(splitter, framed(caption(table.metadata, keys::upper_table_caption), guarded,
                                    caption(table.metadata, keys::lower_table_caption)));
    for (std::string& piece : pieces) replace_all(piece, stand_in, "\n");
    return pieces;
}

Records split_table(const TableChunkerSettings& settings, Record& table, bool need_index, const Metadata& base) {
    Value rows = rows_of(table.metadata);
    std::vector<std::string> pieces;
    std::string upper, lower;
    // With fewer than two rows there is no header and body to repeat, so the text chunk_table
    // rendered becomes the one piece, however long it is.
    if (row_count(rows) < 2) {
        pieces.push_back(table.text);
    } else {
        size_t width = 0;
        for (const Value& row : rows.items()) {
            // Every row must be a list; a single row that is not a list ends the call with
            // RecordError before any padding.
            if (!row.is_sequence()) throw RecordError("raw_table holds a row that is not a list");
            width = std::max(width, row.items().size());
        }
        std::vector<Value> padded;
        padded.reserve(rows.items().size());
        for (const Value& row : rows.items()) {
            std::vector<Value> cells = row.items();
            // Rows of 3, 1 and 2 cells all become 3 cells, so one header frame fits every piece.
            cells.resize(width, Value(""));
            padded.push_back(Value(std::move(cells)));
        }
        rows = Value(std::move(padded));
        // The padded rows are written back, so the rendering below and the ids made later in
        // chunk_table read them.
        table.metadata.set(keys::id(keys::raw_table), rows);
        render_table(settings.table_format, table, true, need_index);
        std::tie(upper, lower) = frames(format_of(settings.table_format), rows, table.metadata, need_index);
        pieces = format_of(settings.table_format) == Format::Csv
                     ? split_csv_records(settings.splitter, table, rows, need_index)
                     : split_rows(settings.splitter, table.text);
    }
    Records out;
    out.reserve(pieces.size());
    const size_t n = pieces.size();
    for (size_t i = 0; i < n; ++i) {
        std::string text;
        // The first piece begins where the text begins, with the upper caption and header, so it
        // gets only the lower frame. The last piece ends with the text's own lower caption, so it
        // gets only the upper frame. Middle pieces get both.
        if (n == 1)
            text = std::move(pieces[i]);
        else if (i == 0)
            text = host::strip(pieces[i] + "\n" + lower);
        else if (i + 1 < n)
            text = host::strip(upper + "\n" + pieces[i] + "\n" + lower);
        else
            text = host::strip(upper + "\n" + pieces[i]);
        out.push_back(Record{std::move(text), std::string(structure::table), base});
    }
    return out;
}

void add_table_relations(const TableChunkerSettings& settings, Records& chunks, const Metadata& table_metadata) {
    // Always the markdown rendering with the index column, whatever the format: the id names the
    // table's content, not its text form.
    Value rows = rows_of(table_metadata);
    // The table is rendered with integer labels and the index column, whatever the settings, and
    // then framed with the captions.
    std::string content = framed(caption(table_metadata, keys::upper_table_caption),
                                 render_rows(Format::Markdown, rows, false, true, false),
                                 caption(table_metadata, keys::lower_table_caption));
    std::string file_id = sha256_hex({content});
    // Chunk size 4000, overlap 0 and markdown give "<digest>-TableChunker-4000-0-markdown", and
    // add_chunk_relations appends -1, -2 and so on.
    std::string base_id = file_id + "-TableChunker-" + host::str(settings.chunk_size) + "-" +
                          host::str(settings.chunk_overlap) + "-" + host::str(settings.table_format);
    add_chunk_relations(chunks, Value(file_id), base_id);
}

bool fits(const std::string& text, const Value& chunk_size) {
    size_t length = host::length(text);
    // The size compared as the host compares numbers: a host object that is one (an int subclass,
    // numpy's numbers) as its int or float.
    const Value size = host::as_number(chunk_size);
    if (size.is_float()) return static_cast<double>(length) <= size.as_float();
    // An integer too large for int64 exceeds every length when positive and falls below every
    // length when negative, so only its sign decides.
    if (size.is_bigint()) return size.as_bigint().decimal[0] != '-';
    if (!size.is_integral())
        throw model::TypeError("'<=' not supported between instances of 'int' and '" + host::type_name(chunk_size) + "'");
    // With a size of 4000, a 4000-character text fits and a 4001-character text is split.
    return static_cast<int64_t>(length) <= size.to_int();
}

}  // namespace

void check_table_format(const Value& table_format) { format_of(table_format); }

void render_table(const Value& table_format, Record& table, bool header_row, bool need_index) {
    Format format = format_of(table_format);
    std::string body = render_rows(format, rows_of(table.metadata), header_row, need_index, false);
    // CSV and HTML bodies are stripped; the markdown body is framed as rendered.
    if (format != Format::Markdown) body = std::string(host::strip(body));
    table.text = framed(caption(table.metadata, keys::upper_table_caption), body,
                        caption(table.metadata, keys::lower_table_caption));
}

Records chunk_table(const TableChunkerSettings& settings, Records elements, bool need_index) {
    // Anything but exactly one table record, an empty list included, throws before any rendering.
    if (elements.size() != 1 || elements.front().structure != structure::table)
        throw std::invalid_argument("Table Chunker only accepts a single table element as input.");
    Record table = std::move(elements.front());
    render_table(settings.table_format, table, false, need_index);
    Records chunks;
    // A table that fits keeps its own text and full metadata as the one chunk.
    if (fits(table.text, settings.chunk_size)) {
        chunks.push_back(std::move(table));
        add_table_relations(settings, chunks, chunks.front().metadata);
        return chunks;
    }
    Metadata base = base_metadata(table.metadata);
    chunks = split_table(settings, table, need_index, base);
    // This reads table.metadata after split_table has run, so the digest covers the padded rows.
    add_table_relations(settings, chunks, table.metadata);
    return chunks;
}

}  // namespace orvant::chunker
