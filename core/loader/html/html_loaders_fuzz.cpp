// libFuzzer entry point: a page through both HTML loader walks (flat records with table grids and
// pipe text, the nested tag tree with table records) and the records' conversion to values; the
// nested loader's tree, with its page head, then through the nested parser, which must number its
// elements from 1 and leave no working mark in them. Each walk runs on the page parsed as the
// loaders parse it (plain table rows packed) and as everything else does, and must give the same
// records from both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "loader/html/flat/html_flat_loader.h"
#include "loader/html/html_walk.h"
#include "loader/html/nested/html_nested_base_handler.h"
#include "loader/html/utils/removed_components.h"
#include "model/metadata_keys.h"
#include "parser/html/nested/html_json_processor.h"
#include "platform/html/html_document.h"
#include "utils/fuzz_support.h"

using namespace orvant;
using namespace orvant::loader::html;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RemovalRules rules;
    static const model::Metadata head = model::declared_metadata("result", "html", "t");
    RemovedTest removed = [](const char* tag, const std::optional<std::string>& cls) {
        std::optional<std::string_view> t, c;
        if (tag) t = tag;
        if (cls) c = *cls;
        return is_removed_component(t, c, &rules);
    };
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each road walks a page of its own, as each load parses its own and frees what it has read.
    // A walk's refusal is its answer, and both parses must give the same one.
    auto flat_walk = [&](bool packed) {
        std::vector<Value> out;
        if (auto refused = fuzz::refusal([&] {
                auto doc = orvant::html::Document::parse(text, "result", packed);
                flat::TagNames names;
                for (const auto& r : flat::extract_html_element(doc, body_elements(*doc), head, removed,
                                                                size, &names))
                    out.push_back(model::to_value(r.to_record()));
            }))
            out.push_back(Value(*refused));
        return out;
    };
    return fuzz::run([&] {
        if (flat_walk(true) != flat_walk(false)) std::abort();
        auto nested_walk = [&](bool packed, std::vector<Value>& body) {
            return fuzz::refusal([&] {
                auto doc = orvant::html::Document::parse(text, "result", packed);
                body = nested::get_element_content(doc, body_elements(*doc), removed, {}, true);
            });
        };
        std::vector<Value> body, plain_body;
        const auto failed = nested_walk(true, body);
        if (failed != nested_walk(false, plain_body) || body != plain_body) std::abort();
        if (failed) return;
        // What the nested loader hands on: the body's content list, the page head on its first item.
        Value* content = body.empty() ? nullptr : body.front().as_dict().find("content");
        if (!content || !content->is_list() || content->as_list().items.empty()) return;
        content->as_list().items.front().as_dict().set("metadata", Value(head.to_dict()));
        parser::html::JsonProcessor p;
        bool ok = false;
        if (fuzz::refusal([&] { ok = p.process_item(*content); }) || !ok) return;
        for (size_t i = 0; i < p.result.size(); ++i) {
            const Dict md = p.result[i].to_element().metadata.to_dict();
            const Value* id = md.find(keys::element_id);
            if (!id || *id != Value(static_cast<int64_t>(i + 1))) std::abort();
            if (md.find(keys::combine_prev) || md.find(keys::line_break)) std::abort();
        }
    });
}
