/*
 * Matches one load's table elements against another load's tables. Each table is reduced to a
 * count of its trimmed, non-blank cell texts. The candidates are tables whose first raw row has
 * two or more cells. replace_tables walks the earlier tables in order and gives each one the text
 * and metadata of the first unused candidate that matches.
 */
#include "loader/docx/python_docx_table_loader.h"

#include <stdexcept>

#include "host/host_rules.h"
#include "model/element_constants.h"
#include "model/metadata_keys.h"

namespace orvant::loader::docx {

namespace {

// A record without raw_table yields a null value, which counts as a table with no cells.
const Value& raw_table_of(const model::Record& record) {
    static const Value none;
    const Value* v = record.meta(keys::id(keys::raw_table));
    return v ? *v : none;
}

bool is_table(const model::Record& record) { return record.is(structure::table); }

// Counts the wanted table once but recounts every candidate on each call; the result is a position
// within `candidates`.
int64_t first_match(const Value& raw_table, const std::vector<const model::Record*>& candidates) {
    ContentCount wanted = table_content_count(raw_table);
    for (size_t i = 0; i < candidates.size(); ++i)
        if (is_table_match(wanted, table_content_count(raw_table_of(*candidates[i])))) return int64_t(i);
    return -1;
}

}  // namespace

ContentCount table_content_count(const Value& raw_table) {
    ContentCount counts;
    // Non-sequences at either level are skipped, so a missing raw_table gives an empty count.
    if (!raw_table.is_sequence()) return counts;
    for (const Value& row : raw_table.items()) {
        if (!row.is_sequence()) continue;
        for (const Value& cell : row.items()) {
            if (!cell.is_str())
                throw std::invalid_argument("a raw_table cell is not text: " + host::type_name(cell));
            std::string_view t = host::strip(cell.as_str());
            if (!t.empty()) ++counts[std::string(t)];
        }
    }
    return counts;
}

bool is_table_match(const ContentCount& table, const ContentCount& merged_table) {
    // Equal numbers of distinct texts, plus each table text present, make the key sets equal; only
    // the counts may grow. {a:1,b:1} matches {a:2,b:1} but not {a:1} or {a:1,b:1,c:1}, and two
    // empty counts match.
    if (table.size() != merged_table.size()) return false;
    for (const auto& [text, n] : table) {
        auto it = merged_table.find(text);
        if (it == merged_table.end() || n > it->second) return false;
    }
    return true;
}

std::vector<size_t> table_candidates(const model::Records& records) {
    std::vector<size_t> out;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!is_table(records[i])) continue;
        const Value& raw = raw_table_of(records[i]);
        // Only the first row is checked for a sequence of more than one cell.
        if (raw.is_sequence() && !raw.items().empty() && raw.items()[0].is_sequence() &&
            raw.items()[0].items().size() > 1)
            out.push_back(i);
    }
    return out;
}

int64_t find_matching_table(const model::Record& table, const model::Records& candidates) {
    std::vector<const model::Record*> all;
    all.reserve(candidates.size());
    for (const model::Record& c : candidates) all.push_back(&c);
    return first_match(raw_table_of(table), all);
}

model::Records replace_tables(model::Records earlier_records, const model::Records& inner_records) {
    std::vector<const model::Record*> pool;
    for (size_t i : table_candidates(inner_records)) pool.push_back(&inner_records[i]);
    for (model::Record& record : earlier_records) {
        // Non-table records stay as they are, and once the pool is empty every remaining record is
        // skipped.
        if (!is_table(record) || pool.empty()) continue;
        int64_t hit = first_match(raw_table_of(record), pool);
        if (hit < 0) continue;
        const model::Record& match = *pool[size_t(hit)];
        record.text = match.text;
        record.metadata = match.metadata;
        // The copy's origin is cleared, so it keeps none of the inner record's origin.
        record.metadata.set_origin(model::Metadata::no_origin);
        // Erasing the candidate keeps the remaining ones in order and lets each serve only one
        // table.
        pool.erase(pool.begin() + hit);
    }
    return earlier_records;
}

}  // namespace orvant::loader::docx
