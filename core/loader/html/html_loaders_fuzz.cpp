// libFuzzer entry point: a page through both HTML loader walks (flat records with table grids and
// pipe text, the nested tag tree with table records) and the records' conversion to values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loader/html/flat/html_flat_loader.h"
#include "loader/html/html_walk.h"
#include "loader/html/nested/html_nested_base_handler.h"
#include "loader/html/utils/removed_components.h"
#include "platform/html/html_document.h"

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
    auto doc = orvant::html::Document::parse(std::string_view(reinterpret_cast<const char*>(data), size), "result");
    auto bodies = body_elements(*doc);
    try {
        for (const auto& r : flat::extract_html_element(doc, bodies, head, removed, flat::table_text_budget(size))) (void)model::to_value(r.to_record());
    } catch (const WalkError&) {
    }
    try {
        (void)nested::get_element_content(doc, bodies, removed);
    } catch (const WalkError&) {
    }
    return 0;
}
