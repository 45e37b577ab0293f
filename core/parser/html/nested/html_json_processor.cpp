/*
 * Flattens a page given as a tree of tag records (each a mapping with a tag and a content) into
 * the ordered NestedRecord list in result. process_item resets the walk's state, adds the title,
 * and hands each top-level record to extract_data, which sends tables to table_blocks, media to
 * handle_media, string content straight to add_result, and other tags through handle_current_tag
 * and handle_content, which recurse with a copy of the working record for each child. NestedRecord
 * keeps the list-valued keys of kListKeys as shared chains, so those copies do not copy the lists.
 * add_result numbers elements in order and links combined parts to the element before.
 */
#include "parser/html/nested/html_json_processor.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "host/host_rules.h"
#include "model/element_constants.h"
#include "model/metadata_keys.h"
#include "loader/html/utils/table_utils.h"
#include "platform/table_render/table_render.h"
#include "utils/html_constants.h"
#include "platform/logging/log.h"
#include "utils/uuid.h"
#include "utils/host_interrupt.h"

namespace orvant::parser::html {

namespace {

namespace k = orvant::keys;

namespace cdk = orvant::html_constants::content_data_keys;
namespace tc = orvant::html_constants::table_constants;
namespace tags = orvant::html_constants::tags;
constexpr std::string_view kTag = cdk::tag, kContent = cdk::content, kHref = cdk::href, kSrc = cdk::src,
                           kAlt = cdk::alt;
constexpr std::string_view kTableMeta = tc::table_meta_key, kTableContent = tc::table_content_key,
                           kRowType = tc::table_row_type_key, kWidths = tc::max_char_count_per_column;
// A key of the local args of handle_current_tag only; it never enters a record's context.
constexpr std::string_view kListNumber = "list_number";

// Media tags are looked up in html_constants' list.
bool is_media_tag(std::string_view tag) {
    for (std::string_view m : tags::media_tags)
        if (m == tag) return true;
    return false;
}
bool is_formatting_tag(std::string_view tag) { return orvant::html_constants::is_formatting_tag(tag); }

// The keys the walk writes; page metadata never supplies them.
constexpr std::array<std::string_view, 11> kWorkingKeys = {
    k::list_type, k::group_id,  k::index,     k::is_list_first_item, k::formats,   k::link,
    k::combine_prev, k::line_break, k::parent_id, k::element_id,         k::html_tags};

// page_metadata uses this to drop the working keys from the given page metadata.
bool is_working_key(std::string_view key) {
    return std::find(kWorkingKeys.begin(), kWorkingKeys.end(), key) != kWorkingKeys.end();
}

// ---- host-like access to tag records ----------------------------------------------------------

const Dict& mapping(const Value& v) {
    // A non-mapping raises TypeError worded as the host would word it, so failures read like host
    // errors.
    if (!v.is_dict()) throw TypeError("'" + host::type_name(v) + "' object is not subscriptable by key");
    return v.as_dict();
}
Dict& mapping(Value& v) {
    if (!v.is_dict()) throw TypeError("'" + host::type_name(v) + "' object is not subscriptable by key");
    return v.as_dict();
}

// mapping[key]
const Value& item_of(const Value& v, std::string_view key) {
    // A missing key raises KeyError carrying the key, as a host subscript does.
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
    // Indexing past the end raises IndexError like the host; e.g. at(page, 0) on an empty page.
    if (i >= items.size()) throw IndexError(std::string(host::type_name(seq)) + " index out of range");
    return items[i];
}

// True only for a string equal to s; null and non-strings give false.
bool is(const Value* v, std::string_view s) { return v && v->is_str() && v->as_str() == s; }
bool is(const Value& v, std::string_view s) { return v.is_str() && v.as_str() == s; }

std::optional<std::string_view> structure_of(const Value& tag) {
    if (!tag.is_str()) return std::nullopt;
    return orvant::html_constants::structure_of(tag.as_str());
}

void append_to(NestedRecord& r, std::string_view key, Value v) { r.append(key, std::move(v)); }

void set_true(Dict& context, std::string_view key) { context.set(key, Value(true)); }

// Each ul, ol and multi-child p gets a fresh uuid4 group id.
std::string new_group_id() { return utils::uuid4(); }

}  // namespace

// ---- working record ---------------------------------------------------------------------------

bool NestedRecord::present(std::string_view key) const {
    // A key set to None counts as absent, the same as a missing key.
    const Value* v = context.find(key);
    return v && !v->is_none();
}

// The chain runs newest to oldest, so the list is filled from the back; e.g. a, b, c pushed gives
// a chain c, b, a of size 3, written to slots 2, 1, 0 as [a, b, c].
List to_list(const ListPtr& node) {
    List out;
    out.items.resize(node ? node->size : 0);
    size_t i = out.items.size();
    for (const ContextList* n = node.get(); n; n = n->up.get()) out.items[--i] = n->item;
    return out;
}

int NestedRecord::list_slot(std::string_view key) {
    // A key's index among the four kListKeys, or -1 for any other key.
    for (int i = 0; i < 4; ++i)
        if (kListKeys[i] == key) return i;
    return -1;
}

void NestedRecord::append(std::string_view key, Value v) {
    const int slot = list_slot(key);
    Value* seq = context.find(key);
    // Other keys: missing or None starts a one-item list; a non-list such as a tuple raises like a
    // host append.
    if (slot < 0) {
        if (!seq || seq->is_none()) {
            context.set(key, Value(List{{std::move(v)}}));
            return;
        }
        if (!seq->is_list()) throw TypeError("'" + host::type_name(*seq) + "' object has no attribute 'append'");
        seq->as_list().items.push_back(std::move(v));
        return;
    }
    // List keys: the context holds only an empty list as a marker and the items live in
    // lists[slot]; when the key was absent or None the chain is reset, dropping any items left in
    // it.
    if (!seq || seq->is_none()) {
        context.set(key, Value(List{}));
        lists[slot].reset();
    } else if (!seq->is_list()) {
        throw TypeError("'" + host::type_name(*seq) + "' object has no attribute 'append'");
    }
    const size_t size = lists[slot] ? lists[slot]->size + 1 : 1;
    // The new node points at the old chain, so record copies still holding the old head keep their
    // own view; a push costs the same at any length.
    lists[slot] = std::make_shared<const ContextList>(ContextList{lists[slot], std::move(v), size});
}

void NestedRecord::pop(std::string_view key) {
    Value* seq = context.find(key);
    // Popping a missing, None or non-sequence value does nothing.
    if (!seq || seq->is_none() || !seq->is_sequence()) return;
    const int slot = list_slot(key);
    // Keys outside kListKeys, or a list key holding a non-list: the context's own items are
    // popped; empty does nothing, a non-empty tuple raises.
    if (slot < 0 || !seq->is_list()) {
        if (seq->items().empty()) return;
        if (!seq->is_list()) throw TypeError("'tuple' object has no attribute 'pop'");
        seq->as_list().items.pop_back();
        return;
    }
    // A list key drops its newest node; other copies that share the chain keep it.
    if (lists[slot]) lists[slot] = lists[slot]->up;
}

size_t NestedRecord::length(std::string_view key) const {
    const Value* seq = context.find(key);
    const int slot = list_slot(key);
    // A list key reports its chain size, 0 for a marker with no chain.
    if (seq && slot >= 0 && seq->is_list()) return lists[slot] ? lists[slot]->size : 0;
    if (!seq || !seq->is_sequence())
        throw TypeError("'" + (seq ? host::type_name(*seq) : std::string("NoneType")) + "' object is not a sequence");
    return seq->items().size();
}

Value NestedRecord::last(std::string_view key) const {
    const Value* seq = context.find(key);
    const int slot = list_slot(key);
    if (seq && slot >= 0 && seq->is_list()) {
        // An empty chain raises as indexing [-1] of an empty host list does.
        if (!lists[slot]) throw IndexError("list index out of range");
        return lists[slot]->item;
    }
    if (!seq || !seq->is_sequence())
        throw TypeError("'" + (seq ? host::type_name(*seq) : std::string("NoneType")) + "' object is not a sequence");
    if (seq->items().empty()) throw IndexError(std::string(host::type_name(*seq)) + " index out of range");
    return seq->items().back();
}

Value NestedRecord::value_of(const Value& key, const Value& value) const {
    // Only a list-key marker is replaced, by its chain as a list, oldest first; other values pass
    // through unchanged.
    if (!key.is_str() || !value.is_list()) return value;
    const int slot = list_slot(key.as_str());
    return slot < 0 ? value : Value(to_list(lists[slot]));
}

Dict NestedRecord::materialized() const {
    Dict out;
    out.reserve(context.size());
    for (const auto& [key, value] : context) out.set(key, value_of(key, value));
    return out;
}

// Moves the items of each list key's context list into a fresh chain, keeping their order, and
// leaves an empty list marker behind; a list key with a non-list value gets no chain.
void NestedRecord::adopt_lists() {
    for (int slot = 0; slot < 4; ++slot) {
        lists[slot].reset();
        Value* seq = context.find(kListKeys[slot]);
        if (!seq || !seq->is_list()) continue;
        for (auto& item : seq->as_list().items) {
            const size_t size = lists[slot] ? lists[slot]->size + 1 : 1;
            lists[slot] = std::make_shared<const ContextList>(ContextList{lists[slot], std::move(item), size});
        }
        *seq = Value(List{});
    }
}

Element NestedRecord::to_element() const {
    Element e;
    e.text = text;
    e.structure = structure;
    e.metadata.reserve((page ? page->size() : 0) + context.size() + 1);
    for_each_metadata([&](const Value& key, const Value& value) { e.metadata.set(key, value); });
    return e;
}

// Metadata must be a mapping with string keys: None raises ValidationError, another type
// TypeError.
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
    // source, source_type and loaded_datetime must be present and strings; a missing or non-string
    // one raises ValidationError.
    for (std::string_view field : {k::source, k::source_type, k::loaded_datetime}) {
        const Value* v = from.find(field);
        if (!v) throw ValidationError("ElementMetadata", std::string(field), true, Value());
        if (!v->is_str()) throw ValidationError("ElementMetadata", std::string(field), false, *v);
        md->set(field, *v);
    }
    for (const auto& [key, value] : from) {
        const std::string& name = key.as_str();
        // The three fields are already set, and working keys are dropped so the walk's own values
        // are the only ones.
        if (name == k::source || name == k::source_type || name == k::loaded_datetime || is_working_key(name)) continue;
        md->set(key, value);
    }
    // One shared, read-only copy serves every record of the page.
    return md;
}

// ---- pipe table text ----------------------------------------------------------------------------

namespace {

// Each cell must be a string; the error wording mirrors calling ljust on a non-string.
std::vector<std::string> cells_of(const Value& row) {
    std::vector<std::string> cells;
    for (const Value& cell : items_of(row)) {
        if (!cell.is_str()) throw TypeError("'" + host::type_name(cell) + "' object has no attribute 'ljust'");
        cells.push_back(cell.as_str());
    }
    return cells;
}

// cells_of for a row given up: the texts are moved out and the row's items go.
std::vector<std::string> take_cells(Value& row) {
    std::vector<std::string> cells;
    std::vector<Value>& items = items_of(row);
    cells.reserve(items.size());
    for (Value& cell : items) {
        if (!cell.is_str()) throw TypeError("'" + host::type_name(cell) + "' object has no attribute 'ljust'");
        cells.push_back(std::move(cell.as_str()));
    }
    std::vector<Value>().swap(items);
    return cells;
}

// The widths: any sequence of numbers (a list, a tuple, numpy's arrays, array.array...), each read
// as the host reads an integer.
std::vector<int64_t> widths_of(const Value& widths) {
    std::vector<int64_t> out;
    // None widths give no widths.
    if (widths.is_none()) return out;
    std::optional<host::Sequence> seq = host::as_sequence(widths);
    if (!seq) throw TypeError("'" + host::type_name(widths) + "' object is not a sequence");
    out.reserve(seq->items.size());
    for (const Value& w : seq->items) {
        // A width is what str.ljust takes: an int, or any object with __index__.
        std::optional<Value> n = host::as_index(w);
        // A width must convert through __index__ and fit in 64 bits; e.g. 3.0 or a huge integer
        // raises TypeError.
        if (!n || n->is_bigint())
            throw TypeError("'" + host::type_name(w) + "' object cannot be interpreted as an integer");
        out.push_back(n->to_int());
    }
    return out;
}

// The bytes of text a tree holds (its keys', its strings' and its grids' cells), the page's size
// as the walk sees it.
size_t text_bytes(const Value& tree) {
    // Walks with an explicit stack, so a deep tree does not deepen the call stack.
    size_t bytes = 0;
    std::vector<const Value*> pending{&tree};
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        if (v->is_str()) {
            bytes += v->as_str().size();
        } else if (v->is_grid()) {
            // A grid counts only its cells' bytes.
            for (const auto row : v->as_grid())
                for (std::string_view cell : row) bytes += cell.size();
        } else if (v->is_sequence()) {
            for (const Value& item : v->items()) pending.push_back(&item);
        } else if (v->is_dict()) {
            for (const auto& [key, value] : v->as_dict()) {
                pending.push_back(&key);
                pending.push_back(&value);
            }
        }
    }
    return bytes;
}

}  // namespace

// Every cell must be a string and the widths a sequence of integers, else TypeError.
std::string print_row(const Value& row, const Value& widths) {
    return table_render::pipe_row(cells_of(row), widths_of(widths));
}

std::string print_table_separator(const Value& widths) { return table_render::pipe_separator(widths_of(widths)); }

// ---- processor ----------------------------------------------------------------------------------

JsonProcessor::JsonProcessor(std::string logger_name) : logger_(std::move(logger_name)) {}

// Walk sets walking_page_ for the length of the walk and clears it on any exit, so add_result
// moves records only during a page walk.
bool JsonProcessor::process_item(Value& item) {
    struct Walk {
        bool& flag;
        explicit Walk(bool& f) : flag(f) { flag = true; }
        ~Walk() { flag = false; }
    } walk(walking_page_);
    try {
        // Element ids restart at 1 for each page, and the previous page's results, widenings, path
        // and counters are cleared.
        element_id = 1;
        result.clear();
        widenings.clear();
        path_.clear();
        depth_ = 0;
        tables_ = 0;
        // The padding budget is set from the page's text size before any table is written.
        padding_.emplace(static_cast<double>(text_bytes(item)));
        // Added first, so a title takes element id 1; its own failures are logged and the page
        // goes on.
        add_title_element(item);
        const Value* given = get_of(at(item, 0), k::metadata);
        // The page metadata comes from the first record; missing or invalid metadata fails the
        // page.
        auto page = page_metadata(given ? *given : Value());
        auto& records = items_of(item);
        for (size_t i = 0; i < records.size(); ++i) {
            NestedRecord data;
            data.page = page;
            // path_ holds the index of the record at each depth, starting with its top-level
            // index.
            path_.assign(1, i);
            extract_data(records[i], data);
        }
        return true;
    } catch (...) {
        // Host interrupts propagate; any other failure is logged and the page reported as failed.
        rethrow_if_host_interrupt();
        log_failure(item, std::current_exception());
        return false;
    }
}

void JsonProcessor::log_failure(const Value& item, std::exception_ptr failure) {
    // The page's source names the page in the message; failing to read it is the caller's failure.
    const Value& source = item_of(item_of(at(item, 0), k::metadata), k::source);
    std::string message(orvant::html_constants::error_message::failed_to_process_item);
    message += ' ';
    message += host::str(source);
    log::emit(logger_, log::Error, message, failure);
}

// Failures log at info level and leave no title; page_metadata raises for absent metadata before
// given is dereferenced.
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
        rethrow_if_host_interrupt();
        log::info(logger_, "Failed to add title element");
    }
}

void JsonProcessor::extract_data(Value& current, NestedRecord& data) {
    // Checked in order: table tag, media tag, string content, else recurse; a record without tag
    // or content raises KeyError.
    const Value& tag = item_of(current, kTag);
    if (is(tag, tags::table)) return handle_table_data(current, data);
    if (tag.is_str() && is_media_tag(tag.as_str())) return handle_media_data(current, data);
    if (item_of(current, kContent).is_str()) return handle_string_content(current, data);
    handle_other_cases(current, data);
}

void JsonProcessor::handle_string_content(const Value& current, NestedRecord& data) {
    // A structure set by an outer tag is kept; only an unset one becomes paragraph.
    if (data.structure.empty()) data.structure = structure::paragraph;
    data.text = item_of(current, kContent).as_str();
    // The link wraps the text first, then the list prefix goes in front of the link.
    add_link(data);
    add_index(data);
    add_result(data);
}

void JsonProcessor::handle_other_cases(Value& current, NestedRecord& data) {
    // Depth is capped at kMaxNesting; Leave restores depth on every exit, throws included.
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
    // A structure tag sets the structure only when none is set yet, so the outermost one wins.
    if (auto structure = structure_of(tag); structure && data.structure.empty()) {
        data.structure = *structure;
    } else if (is(tag, tags::ul) || is(tag, tags::ol)) {
        // A list pushes its type and a fresh group id and starts its items' numbering at 1.
        append_to(data, k::list_type, tag);
        append_to(data, k::group_id, Value(new_group_id()));
        args.set(kListNumber, Value(1));
    } else if (is(tag, tags::p)) {
        // A p with more than one child opens a group that ties its parts together.
        if (items_of(item_of(current, kContent)).size() > 1)
            append_to(data, k::group_id, Value(new_group_id()));
    } else if (is(tag, tags::a)) {
        const Value* href = get_of(current, kHref);
        // An a without href sets link to None, which present treats as absent.
        data.context.set(k::link, href ? *href : Value());
    }
    return args;
}

void JsonProcessor::handle_content(Value& current, const NestedRecord& data, Dict& args) {
    auto& children = items_of(item_of(current, kContent));
    const Value& own_tag = item_of(current, kTag);
    const bool in_item = is(own_tag, tags::li);
    const bool in_item_or_paragraph = in_item || is(own_tag, tags::p);
    Value* list_number = args.find(kListNumber);
    // One path entry for the children's level, set per child and removed after the loop.
    path_.push_back(0);
    for (size_t idx = 0; idx < children.size(); ++idx) {
        Value& child = children[idx];
        path_.back() = idx;
        // Each child works on its own copy, so context set for one child never reaches its
        // siblings.
        NestedRecord item_data = data;
        Dict& ctx = item_data.context;
        // In a list, li children take the current number, then it is raised: the first li gets 1,
        // the second 2; other children combine with the element before.
        if (list_number) {
            if (is(get_of(child, kTag), tags::li)) {
                append_to(item_data, k::index, *list_number);
                if (!list_number->is_int()) throw TypeError("list number must be an int");
                *list_number = Value(list_number->as_int() + 1);
            } else {
                set_true(ctx, k::combine_prev);
            }
        }
        // A br gives no element; it only changes the sibling after it.
        if (is(item_of(child, kTag), tags::br)) continue;
        // Only the first child of an li is a first item; later children of an li or p combine with
        // the element before.
        if (idx == 0 && in_item) set_true(ctx, k::is_list_first_item);
        if (in_item_or_paragraph && idx != 0) set_true(ctx, k::combine_prev);
        // An inherited first-item flag is cleared for later children, so only the first child gets
        // the list prefix.
        if (idx != 0 && item_data.present(k::is_list_first_item)) {
            ctx.erase(k::is_list_first_item);
            set_true(ctx, k::combine_prev);
        }
        const Value& child_tag = item_of(child, kTag);
        if (child_tag.is_str() && is_formatting_tag(child_tag.as_str())) append_to(item_data, k::formats, child_tag);
        // After a br inside a list, line_break makes add_result put a newline before the text.
        if (idx > 0 && is(item_of(children[idx - 1], kTag), tags::br)) {
            if (item_data.present(k::list_type)) {
                set_true(ctx, k::line_break);
            } else {
                // A break outside a list ends the innermost group: the part after it stands alone.
                item_data.pop(k::group_id);
                if (item_data.present(k::combine_prev)) ctx.erase(k::combine_prev);
            }
        }
        extract_data(child, item_data);
    }
    path_.pop_back();
}

NestedRecord& JsonProcessor::add_link(NestedRecord& data) {
    // E.g. text "docs" with link "/a" becomes "[docs](/a)".
    if (data.present(k::link)) data.text = "[" + data.text + "](" + host::str(*data.get(k::link)) + ")";
    return data;
}

NestedRecord& JsonProcessor::add_index(NestedRecord& data) {
    // The prefix needs an index, a list type and the first-item flag all set.
    if (!data.present(k::index) || !data.present(k::list_type) || !data.present(k::is_list_first_item)) return data;
    const size_t levels = data.length(k::index);
    std::string prefix;
    // One spacing per nesting level past the first; e.g. an ordered item at the second level with
    // last index 3 becomes spacing + "3. " + text, an unordered one spacing + "- " + text.
    for (size_t i = 1; i < levels; ++i) prefix += orvant::html_constants::spacing;
    if (is(data.last(k::list_type), tags::ol)) {
        prefix += host::str(data.last(k::index));
        prefix += '.';
    } else {
        prefix += '-';
    }
    data.text = prefix + " " + data.text;
    return data;
}

void JsonProcessor::add_result(NestedRecord& data) {
    if (data.present(k::combine_prev)) {
        // The parent is the element added just before this one.
        data.context.set(k::parent_id, Value(element_id - 1));
        data.context.erase(k::combine_prev);
    }
    if (data.present(k::line_break)) {
        data.context.erase(k::line_break);
        // The line break becomes a leading newline, and the flag is not stored.
        data.text.insert(0, "\n");
    }
    data.element_id = element_id++;
    // During a page walk the record is moved into result, so the caller must not read it
    // afterwards; outside a walk it is copied.
    if (walking_page_)
        result.push_back(std::move(data));
    else
        result.push_back(data);
}

std::string JsonProcessor::table_name(const NestedRecord& data) const {
    // E.g. the second table of a page with source s is named "table 2 of page s".
    std::string name = "table " + std::to_string(tables_);
    const Value* source = data.page ? data.page->find(k::source) : data.context.find(k::source);
    if (source && source->is_str()) name += " of page " + source->as_str();
    return name;
}

void JsonProcessor::handle_table_data(Value& current, NestedRecord& data) {
    // Counted before any skip, so table names follow the tables' order on the page.
    ++tables_;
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
    std::vector<NestedRecord> blocks;
    try {
        // A table too large is skipped with a warning; any other failure fails the page.
        blocks = table_blocks(current, data);
    } catch (const TableTooLarge& e) {
        log::warning(logger_, std::string("Skipped ") + e.what());
        return;
    }
    // Every block but the last, then data, which holds the last block's text.
    for (NestedRecord& block : blocks) add_result(block);
    // The last block is the working record itself.
    add_result(data);
}

std::vector<NestedRecord> JsonProcessor::handle_table(Value& current, NestedRecord& data) {
    ++tables_;
    std::vector<NestedRecord> blocks = table_blocks(current, data);
    blocks.push_back(data);  // a copy: the working record itself stays with the caller
    return blocks;
}

std::vector<NestedRecord> JsonProcessor::table_blocks(Value& current, NestedRecord& data) {
    // Forced to table whatever an outer tag set.
    data.structure = structure::table;
    // content[0] must hold table_content and table_meta, and the meta must hold the row types and
    // widths, else KeyError or IndexError.
    Value& record = at(item_of(current, kContent), 0);
    Value& rows = item_of(record, kTableContent);
    Value& meta = item_of(record, kTableMeta);
    const Value& types = item_of(meta, kRowType);
    Value& widths = item_of(meta, kWidths);

    // The rows' texts move into the grid (nothing reads the table's rows past here), so that a
    // large table is not held twice; rows held as a grid already are taken as they are.
    loader::html::Grid grid;
    // A grid is copied out and the rows value replaced by an empty list.
    if (rows.is_grid()) {
        grid = rows.as_grid();
        rows = Value(List{});
    } else {
        for (Value& row : items_of(rows)) grid.push_back(take_cells(row));
    }
    std::vector<std::string> row_types;
    // A non-string row type reads as an empty string.
    for (const Value& t : items_of(types)) row_types.push_back(t.is_str() ? t.as_str() : std::string());
    std::vector<int64_t> w = widths_of(widths);
    // The made-up header of a table that does not start with a header row widens the record's own
    // widths list, which has to take assignments.
    if (!row_types.empty() && row_types.front() != tc::header && !widths.is_list() &&
        !(widths.is_opaque() && host::as_sequence(widths)->assignable))
        throw TypeError("'" + host::type_name(widths) + "' object does not support item assignment");
    // Widths come from the caller's tree, and one long cell widens its column in every row: the
    // page's tables are padded while the page's padded text stays within its bound, and written
    // unpadded (every cell as it is) from there on, so that the page's text stays in proportion to
    // its size. A table whose separator lines alone would pass its own bound (a long widths list
    // under many header rows) is refused before anything is written.
    loader::html::Padding padding = loader::html::Padding::Widths;
    {
        // Columns are the more of the widths' count and the first row's cell count.
        const size_t columns = std::max(w.size(), grid.empty() ? size_t(0) : grid.front().size());
        // A padded line is 2 plus, per column, 3 and the width with a floor of 8; e.g. widths 5
        // and 12 give 2 + 11 + 15 = 28.
        double line = 2;
        for (size_t i = 0; i < columns; ++i)
            line += 3 + std::max<double>(i < w.size() ? static_cast<double>(w[i]) : 0.0, 8.0);
        double cells = 0;
        // Each cell counts its bytes plus 3 for its bar and spaces.
        for (const auto& row : grid)
            for (const auto& cell : row) cells += static_cast<double>(cell.size()) + 3;
        // a separator line under the header rows of each block (a header row after other rows
        // begins a block), and the made-up header line
        double separators = 1;
        // E.g. row types header, other, header, other give 2 separators.
        for (size_t i = 1; i < row_types.size(); ++i)
            if (row_types[i] == tc::header && row_types[i - 1] != tc::header) ++separators;
        const double rows = static_cast<double>(row_types.size());
        // Padded size: a full line for each row, the made-up header and each separator, plus the
        // cells.
        const double padded = line * (rows + 1 + separators) + cells;
        // unpadded: the cells, the bars of each line, the made-up header's cells, three dashes and a
        // bar per width in each separator
        const double held = cells + 3 * (rows + 1);
        const double unpadded = held + 15 * static_cast<double>(columns) +
                                separators * (2 + 4 * static_cast<double>(w.size()));
        // Refused only when the unpadded text passes both kMaxTableText and kPaddingPerByte times
        // the held text.
        if (unpadded > std::max(static_cast<double>(kMaxTableText), loader::html::kPaddingPerByte * held))
            throw TableTooLarge(table_name(data) + ": its pipe text would take more than " +
                                std::to_string(kMaxTableText) + " characters even unpadded, most of it separator lines");
        // Outside a page walk padding_ may be unset; the first table's held size then sets the
        // budget.
        if (!padding_) padding_.emplace(held);
        // The budget decides from this table's padded size whether it is padded.
        padding = padding_->layout(padded);
    }
    const std::vector<int64_t> before = w;
    std::vector<std::string> texts = loader::html::convert_to_texts(std::move(grid), row_types, w, padding);
    // The warning is given once, for the first table written unpadded.
    if (padding_->first_unpadded())
        log::warning(logger_, padding_->unpadded_warning(table_name(data)));
    Widening widened{path_, {}};
    // Changed widths are written back when widths is a list, and recorded in widenings with the
    // table's path.
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i] != before[i]) {
            // (a host sequence of another kind is widened in the caller's tree alone)
            if (widths.is_list()) widths.items()[i] = Value(w[i]);
            widened.columns.emplace_back(i, w[i]);
        }
    if (!widened.columns.empty()) widenings.push_back(std::move(widened));

    std::vector<NestedRecord> blocks;
    // Every text but the last becomes a copy of the record; the last goes to data itself.
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        NestedRecord block = data;
        block.text = std::move(texts[i]);
        blocks.push_back(std::move(block));
    }
    data.text = std::move(texts.back());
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
    // A tag with a structure gives it, any other media tag gives paragraph.
    data.structure = structure ? std::string(*structure) : std::string(structure::paragraph);
    // E.g. alt "logo" and src "a.png" give "[alt logo](a.png)".
    if (const Value* a = get_of(current, kAlt)) alt = "[alt " + host::str(*a) + "]";
    if (is(tag, tags::svg)) {
        // For svg the content itself is the source.
        source = item_of(current, kContent);
    } else if (is(tag, tags::audio) || is(tag, tags::video)) {
        const Value* content = get_of(current, kContent);
        if (content && !content->is_none()) {
            // Audio and video take the src of their first content record; empty content raises
            // IndexError, a record without src leaves None.
            const Value* first_src = get_of(at(*content, 0), kSrc);
            source = first_src ? *first_src : Value();
        }
    }
    // A missing source is written as the unknown-source message.
    if (source.is_none()) source = Value(orvant::html_constants::error_message::unknown_source);
    data.text = alt + "(" + host::str(source) + ")";
    return data;
}

}  // namespace orvant::parser::html
