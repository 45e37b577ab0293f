#include "parser/html/nested/html_json_processor.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "host/host_rules.h"
#include "model/element_constants.h"
#include "model/metadata_keys.h"
#include "parser/html/html_vocabulary.h"
#include "platform/logging/log.h"
#include "utils/uuid.h"

namespace orvant::parser::html {

namespace {

namespace k = orvant::keys;

// Keys of tag records and table records.
constexpr std::string_view kTag = "tag", kContent = "content", kHref = "href", kSrc = "src", kAlt = "alt";
constexpr std::string_view kTableMeta = "table_meta", kTableContent = "table_content",
                           kRowType = "table_row_type", kWidths = "max_char_count_per_column";
constexpr std::string_view kHeaderRow = "header", kBodyRow = "body", kFooterRow = "footer";
constexpr std::string_view kSpacing = "    ";
constexpr std::string_view kUnknownSource = "unknown source";
constexpr std::string_view kFailedToProcessItem = "Failed to process item";
constexpr std::string_view kListNumber = "list_number";

// The keys the walk writes; page metadata never supplies them.
constexpr std::array<std::string_view, 11> kWorkingKeys = {
    k::list_type, k::group_id,  k::index,     k::is_list_first_item, k::formats,   k::link,
    k::combine_prev, k::line_break, k::parent_id, k::element_id,         k::html_tags};

bool is_working_key(std::string_view key) {
    return std::find(kWorkingKeys.begin(), kWorkingKeys.end(), key) != kWorkingKeys.end();
}

// ---- host-like access to tag records ----------------------------------------------------------

const Dict& mapping(const Value& v) {
    if (!v.is_dict()) throw TypeError("'" + host::type_name(v) + "' object is not subscriptable by key");
    return v.as_dict();
}
Dict& mapping(Value& v) {
    if (!v.is_dict()) throw TypeError("'" + host::type_name(v) + "' object is not subscriptable by key");
    return v.as_dict();
}

// mapping[key]
const Value& item_of(const Value& v, std::string_view key) {
    const Value* found = mapping(v).find(key);
    if (!found) throw KeyError(std::string(key));
    return *found;
}
Value& item_of(Value& v, std::string_view key) {
    Value* found = mapping(v).find(key);
    if (!found) throw KeyError(std::string(key));
    return *found;
}

// mapping.get(key): nullptr when absent.
const Value* get_of(const Value& v, std::string_view key) { return mapping(v).find(key); }

const std::vector<Value>& items_of(const Value& v) {
    if (!v.is_sequence()) throw TypeError("'" + host::type_name(v) + "' object is not a sequence");
    return v.items();
}
std::vector<Value>& items_of(Value& v) {
    if (!v.is_sequence()) throw TypeError("'" + host::type_name(v) + "' object is not a sequence");
    return v.items();
}

template <class V>
auto& at(V& seq, size_t i) {
    auto& items = items_of(seq);
    if (i >= items.size()) throw IndexError(std::string(host::type_name(seq)) + " index out of range");
    return items[i];
}

// The last entry of a sequence (IndexError when empty).
const Value& last_of(const Value& seq) {
    const auto& items = items_of(seq);
    if (items.empty()) throw IndexError(std::string(host::type_name(seq)) + " index out of range");
    return items.back();
}

bool is(const Value* v, std::string_view s) { return v && v->is_str() && v->as_str() == s; }
bool is(const Value& v, std::string_view s) { return v.is_str() && v.as_str() == s; }

std::optional<std::string_view> structure_of(const Value& tag) {
    if (!tag.is_str()) return std::nullopt;
    return structure_of_tag(tag.as_str());
}

// Appends to the sequence under key, creating it when absent (or none).
void append_to(Dict& context, std::string_view key, Value v) {
    Value* seq = context.find(key);
    if (!seq || seq->is_none()) {
        context.set(key, Value(List{{std::move(v)}}));
        return;
    }
    if (!seq->is_list()) throw TypeError("'" + host::type_name(*seq) + "' object has no attribute 'append'");
    seq->as_list().items.push_back(std::move(v));
}

void set_true(Dict& context, std::string_view key) { context.set(key, Value(true)); }

std::string new_group_id() { return utils::uuid4(); }

std::string decimal(int64_t n) { return std::to_string(n); }

}  // namespace

// ---- working record ---------------------------------------------------------------------------

bool NestedRecord::present(std::string_view key) const {
    const Value* v = context.find(key);
    return v && !v->is_none();
}

Element NestedRecord::to_element() const {
    Element e;
    e.text = text;
    e.structure = structure;
    e.metadata.reserve((page ? page->size() : 0) + context.size() + 1);
    for_each_metadata([&](const Value& key, const Value& value) { e.metadata.set(key, value); });
    return e;
}

std::shared_ptr<const Dict> page_metadata(const Value& given) {
    if (!given.is_dict()) {
        if (given.is_none()) throw ValidationError("NestedElement", "metadata", false, given);
        throw TypeError("metadata must be a mapping, not " + host::type_name(given));
    }
    const Dict& from = given.as_dict();
    for (const auto& [key, value] : from)
        if (!key.is_str()) throw TypeError("keywords must be strings");
    auto md = std::make_shared<Dict>();
    md->reserve(from.size());
    for (std::string_view field : {k::source, k::source_type, k::loaded_datetime}) {
        const Value* v = from.find(field);
        if (!v) throw ValidationError("ElementMetadata", std::string(field), true, Value());
        if (!v->is_str()) throw ValidationError("ElementMetadata", std::string(field), false, *v);
        md->set(field, *v);
    }
    for (const auto& [key, value] : from) {
        const std::string& name = key.as_str();
        if (name == k::source || name == k::source_type || name == k::loaded_datetime || is_working_key(name)) continue;
        md->set(key, value);
    }
    return md;
}

// ---- pipe table text ----------------------------------------------------------------------------

namespace {
// Padding past this is refused (the host would run out of memory).
constexpr int64_t kMaxWidth = int64_t(1) << 30;
}  // namespace

std::string print_row(const Value& row, const Value& widths) {
    static const Value no_widths(List{});
    const auto& w = items_of(widths.is_none() ? no_widths : widths);
    const auto& cells = items_of(row);
    std::string out = "|";
    for (size_t i = 0; i < cells.size(); ++i) {
        const Value& cell = cells[i];
        if (!cell.is_str()) throw TypeError("'" + host::type_name(cell) + "' object has no attribute 'ljust'");
        int64_t width = 0;
        if (i < w.size()) {
            if (!w[i].is_int() && !w[i].is_bool())
                throw TypeError("'" + host::type_name(w[i]) + "' object cannot be interpreted as an integer");
            width = w[i].to_int();
            if (width > kMaxWidth) throw std::bad_alloc();
        }
        if (i) out += '|';
        out += ' ';
        out += cell.as_str();
        int64_t len = static_cast<int64_t>(host::length(cell.as_str()));
        if (width > len) out.append(static_cast<size_t>(width - len), ' ');
        out += ' ';
    }
    out += "|\n";
    return out;
}

std::string print_table_separator(const Value& widths) {
    std::string out = "|";
    const auto& w = items_of(widths);
    for (size_t i = 0; i < w.size(); ++i) {
        if (!w[i].is_int() && !w[i].is_bool())
            throw TypeError("can't multiply sequence by non-int of type '" + host::type_name(w[i]) + "'");
        if (i) out += '|';
        if (w[i].to_int() > kMaxWidth) throw std::bad_alloc();
        int64_t n = w[i].to_int() + 2;
        if (n > 0) out.append(static_cast<size_t>(n), '-');
    }
    out += "|\n";
    return out;
}

// ---- processor ----------------------------------------------------------------------------------

JsonProcessor::JsonProcessor(std::string logger_name) : logger_(std::move(logger_name)) {}

bool JsonProcessor::process_item(Value& item) {
    try {
        element_id = 1;
        result.clear();
        widenings.clear();
        path_.clear();
        depth_ = 0;
        add_title_element(item);
        const Value* given = get_of(at(item, 0), k::metadata);
        auto page = page_metadata(given ? *given : Value());
        auto& records = items_of(item);
        for (size_t i = 0; i < records.size(); ++i) {
            NestedRecord data;
            data.page = page;
            path_.assign(1, i);
            extract_data(records[i], data);
        }
        return true;
    } catch (...) {
        log_failure(item, std::current_exception());
        return false;
    }
}

void JsonProcessor::log_failure(const Value& item, std::exception_ptr failure) {
    // The page's source names the page in the message; failing to read it is the caller's failure.
    const Value& source = item_of(item_of(at(item, 0), k::metadata), k::source);
    std::string message(kFailedToProcessItem);
    message += ' ';
    message += host::str(source);
    log::emit(logger_, log::Error, message, failure);
}

void JsonProcessor::add_title_element(const Value& item) {
    try {
        const Value* given = get_of(at(item, 0), k::metadata);
        auto page = page_metadata(given ? *given : Value());
        const Value& title = item_of(*given, k::title);
        if (!title.is_str()) throw ValidationError("NestedElement", "text", false, title);
        NestedRecord data;
        data.text = title.as_str();
        data.structure = structure::title;
        data.page = std::move(page);
        add_result(data);
    } catch (const std::exception&) {
        log::info(logger_, "Failed to add title element");
    }
}

void JsonProcessor::extract_data(Value& current, NestedRecord& data) {
    const Value& tag = item_of(current, kTag);
    if (is(tag, "table")) return handle_table_data(current, data);
    if (tag.is_str() && is_media_tag(tag.as_str())) return handle_media_data(current, data);
    if (item_of(current, kContent).is_str()) return handle_string_content(current, data);
    handle_other_cases(current, data);
}

void JsonProcessor::handle_string_content(const Value& current, NestedRecord& data) {
    if (data.structure.empty()) data.structure = structure::paragraph;
    data.text = item_of(current, kContent).as_str();
    add_link(data);
    add_index(data);
    add_result(data);
}

void JsonProcessor::handle_other_cases(Value& current, NestedRecord& data) {
    if (depth_ >= kMaxNesting)
        throw RecursionError("tag records nested deeper than " + std::to_string(kMaxNesting) + " levels");
    ++depth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth_};
    Dict args = handle_current_tag(current, data);
    handle_content(current, data, args);
}

Dict JsonProcessor::handle_current_tag(const Value& current, NestedRecord& data) {
    Dict args;
    const Value& tag = item_of(current, kTag);
    if (auto structure = structure_of(tag); structure && data.structure.empty()) {
        data.structure = *structure;
    } else if (is(tag, "ul") || is(tag, "ol")) {
        append_to(data.context, k::list_type, tag);
        append_to(data.context, k::group_id, Value(new_group_id()));
        args.set(kListNumber, Value(1));
    } else if (is(tag, "p")) {
        if (items_of(item_of(current, kContent)).size() > 1)
            append_to(data.context, k::group_id, Value(new_group_id()));
    } else if (is(tag, "a")) {
        const Value* href = get_of(current, kHref);
        data.context.set(k::link, href ? *href : Value());
    }
    return args;
}

void JsonProcessor::handle_content(Value& current, const NestedRecord& data, Dict& args) {
    auto& children = items_of(item_of(current, kContent));
    const Value& own_tag = item_of(current, kTag);
    const bool in_item = is(own_tag, "li");
    const bool in_item_or_paragraph = in_item || is(own_tag, "p");
    Value* list_number = args.find(kListNumber);
    path_.push_back(0);
    for (size_t idx = 0; idx < children.size(); ++idx) {
        Value& child = children[idx];
        path_.back() = idx;
        NestedRecord item_data = data;
        Dict& ctx = item_data.context;
        if (list_number) {
            if (is(get_of(child, kTag), "li")) {
                append_to(ctx, k::index, *list_number);
                if (!list_number->is_int()) throw TypeError("list number must be an int");
                *list_number = Value(list_number->as_int() + 1);
            } else {
                set_true(ctx, k::combine_prev);
            }
        }
        if (is(item_of(child, kTag), "br")) continue;
        if (idx == 0 && in_item) set_true(ctx, k::is_list_first_item);
        if (in_item_or_paragraph && idx != 0) set_true(ctx, k::combine_prev);
        if (idx != 0 && item_data.present(k::is_list_first_item)) {
            ctx.erase(k::is_list_first_item);
            set_true(ctx, k::combine_prev);
        }
        const Value& child_tag = item_of(child, kTag);
        if (child_tag.is_str() && is_formatting_tag(child_tag.as_str())) append_to(ctx, k::formats, child_tag);
        if (idx > 0 && is(item_of(children[idx - 1], kTag), "br")) {
            if (item_data.present(k::list_type)) {
                set_true(ctx, k::line_break);
            } else {
                // A break outside a list ends the innermost group: the part after it stands alone.
                Value* groups = ctx.find(k::group_id);
                if (groups && !groups->is_none() && groups->is_sequence() && !groups->items().empty()) {
                    if (!groups->is_list()) throw TypeError("'tuple' object has no attribute 'pop'");
                    groups->as_list().items.pop_back();
                }
                if (item_data.present(k::combine_prev)) ctx.erase(k::combine_prev);
            }
        }
        extract_data(child, item_data);
    }
    path_.pop_back();
}

NestedRecord& JsonProcessor::add_link(NestedRecord& data) {
    if (data.present(k::link)) data.text = "[" + data.text + "](" + host::str(*data.get(k::link)) + ")";
    return data;
}

NestedRecord& JsonProcessor::add_index(NestedRecord& data) {
    if (!data.present(k::index) || !data.present(k::list_type) || !data.present(k::is_list_first_item)) return data;
    const Value& index = *data.get(k::index);
    const size_t levels = items_of(index).size();
    std::string prefix;
    for (size_t i = 1; i < levels; ++i) prefix += kSpacing;
    if (is(last_of(*data.get(k::list_type)), "ol")) {
        prefix += host::str(last_of(index));
        prefix += '.';
    } else {
        prefix += '-';
    }
    data.text = prefix + " " + data.text;
    return data;
}

void JsonProcessor::add_result(NestedRecord& data) {
    if (data.present(k::combine_prev)) {
        data.context.set(k::parent_id, Value(element_id - 1));
        data.context.erase(k::combine_prev);
    }
    if (data.present(k::line_break)) {
        data.context.erase(k::line_break);
        data.text.insert(0, "\n");
    }
    data.element_id = element_id++;
    result.push_back(data);
}

void JsonProcessor::handle_table_data(Value& current, NestedRecord& data) {
    // A table the table reader could not read comes as {"table_meta": {}, "table_content": []}: it
    // gives no element, and the rest of the page is kept.
    if (const Value* content = get_of(current, kContent); content && content->is_sequence() && !content->items().empty()) {
        const Value& record = content->items().front();
        if (record.is_dict()) {
            const Value* meta = record.as_dict().find(kTableMeta);
            const Value* rows = record.as_dict().find(kTableContent);
            if (meta && rows && meta->is_dict() && meta->as_dict().empty() && rows->is_sequence() &&
                rows->items().empty()) {
                log::warning(logger_, "Skipped a table that could not be read");
                return;
            }
        }
    }
    std::vector<NestedRecord> blocks = handle_table(current, data);
    for (size_t i = 0; i + 1 < blocks.size(); ++i) add_result(blocks[i]);
    // The last block is the working record itself.
    add_result(data);
}

std::vector<NestedRecord> JsonProcessor::handle_table(Value& current, NestedRecord& data) {
    data.structure = structure::table;
    Value& record = at(item_of(current, kContent), 0);
    const Value& rows = item_of(record, kTableContent);
    Value& meta = item_of(record, kTableMeta);
    const Value& types = item_of(meta, kRowType);
    Value& widths = item_of(meta, kWidths);
    const auto& row_types = items_of(types);

    std::vector<NestedRecord> blocks;
    std::vector<const Value*> footers;
    std::string text;
    for (size_t idx = 0; idx < row_types.size(); ++idx) {
        const Value& t = row_types[idx];
        if (idx == 0 && !is(t, kHeaderRow)) {
            const size_t columns = items_of(at(rows, 0)).size();
            List header;
            header.items.reserve(columns);
            for (size_t i = 0; i < columns; ++i) {
                std::string label = "Data " + decimal(static_cast<int64_t>(i) + 1);
                Value& width = at(widths, i);
                if (!width.is_number()) throw TypeError("'>' not supported between 'int' and '" + host::type_name(width) + "'");
                const auto len = static_cast<int64_t>(host::length(label));
                if (!widths.is_list()) throw TypeError("'" + host::type_name(widths) + "' object does not support item assignment");
                if (width.to_double() < static_cast<double>(len)) {
                    width = Value(len);
                    widenings.push_back({path_, i, width});
                }
                header.items.emplace_back(std::move(label));
            }
            text += print_row(Value(std::move(header)), widths);
            text += print_table_separator(widths);
        }
        if (idx > 0 && is(t, kHeaderRow) && !is(row_types[idx - 1], kHeaderRow)) {
            for (const Value* row : footers) text += print_row(*row, widths);
            NestedRecord block = data;
            block.text = std::move(text);
            blocks.push_back(std::move(block));
            footers.clear();
            text.clear();
        }
        if (idx > 0 && (is(t, kBodyRow) || is(t, kFooterRow)) && is(row_types[idx - 1], kHeaderRow))
            text += print_table_separator(widths);
        if (is(t, kFooterRow)) {
            footers.push_back(&at(rows, idx));
        } else {
            text += print_row(at(rows, idx), widths);
        }
    }
    for (const Value* row : footers) text += print_row(*row, widths);
    data.text = std::move(text);
    blocks.push_back(data);  // a copy: the working record itself stays with the caller
    return blocks;
}

void JsonProcessor::handle_media_data(const Value& current, NestedRecord& data) {
    handle_media(current, data);
    add_link(data);
    add_index(data);
    add_result(data);
}

NestedRecord& JsonProcessor::handle_media(const Value& current, NestedRecord& data) {
    std::string alt;
    const Value* src = get_of(current, kSrc);
    Value source = src ? *src : Value();
    const Value& tag = item_of(current, kTag);
    auto structure = structure_of(tag);
    data.structure = structure ? std::string(*structure) : std::string(structure::paragraph);
    if (const Value* a = get_of(current, kAlt)) alt = "[alt " + host::str(*a) + "]";
    if (is(tag, "svg")) {
        source = item_of(current, kContent);
    } else if (is(tag, "audio") || is(tag, "video")) {
        const Value* content = get_of(current, kContent);
        if (content && !content->is_none()) {
            const Value* first_src = get_of(at(*content, 0), kSrc);
            source = first_src ? *first_src : Value();
        }
    }
    if (source.is_none()) source = Value(kUnknownSource);
    data.text = alt + "(" + host::str(source) + ")";
    return data;
}

}  // namespace orvant::parser::html
