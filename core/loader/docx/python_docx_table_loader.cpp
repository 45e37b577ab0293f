#include "loader/docx/python_docx_table_loader.h"

#include <stdexcept>

#include "host/host_rules.h"
#include "model/metadata_keys.h"

namespace orvant::loader::docx {

namespace {

const Value& field(const Value& record, std::string_view key) {
    static const Value none;
    if (!record.is_dict()) return none;
    const Value* v = record.as_dict().find(key);
    return v ? *v : none;
}

const Value& raw_table_of(const Value& record) { return field(field(record, keys::metadata), keys::raw_table); }

bool is_table(const Value& record) {
    const Value& s = field(record, keys::structure);
    return s.is_str() && s.as_str() == "table";
}

}  // namespace

ContentCount table_content_count(const Value& raw_table) {
    ContentCount counts;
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
    if (table.size() != merged_table.size()) return false;
    for (const auto& [text, n] : table) {
        auto it = merged_table.find(text);
        if (it == merged_table.end() || n > it->second) return false;
    }
    return true;
}

std::vector<size_t> table_candidates(const Value& records) {
    std::vector<size_t> out;
    const auto& items = records.items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!is_table(items[i])) continue;
        const Value& raw = raw_table_of(items[i]);
        if (raw.is_sequence() && !raw.items().empty() && raw.items()[0].is_sequence() &&
            raw.items()[0].items().size() > 1)
            out.push_back(i);
    }
    return out;
}

int64_t find_matching_table(const Value& table, const Value& candidates) {
    ContentCount wanted = table_content_count(raw_table_of(table));
    const auto& items = candidates.items();
    for (size_t i = 0; i < items.size(); ++i)
        if (is_table_match(wanted, table_content_count(raw_table_of(items[i])))) return int64_t(i);
    return -1;
}

Value replace_tables(const Value& earlier_records, const Value& inner_records) {
    std::vector<Value> candidates;
    for (size_t i : table_candidates(inner_records)) candidates.push_back(inner_records.items()[i]);
    Value out = earlier_records;
    Value pool(std::move(candidates));
    for (Value& record : out.items()) {
        if (!is_table(record) || pool.items().empty()) continue;
        int64_t hit = find_matching_table(record, pool);
        if (hit < 0) continue;
        Value& match = pool.items()[size_t(hit)];
        Dict& rec = record.as_dict();
        rec.set(keys::text, field(match, keys::text));
        rec.set(keys::metadata, field(match, keys::metadata));
        pool.items().erase(pool.items().begin() + hit);
    }
    return out;
}

}  // namespace orvant::loader::docx
