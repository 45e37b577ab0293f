// libFuzzer entry point: any bytes as JSON text of a nested tag tree. The walk must end in a page
// (ids consecutive from 1, no continuation or line-break marks left) or in a contained failure,
// never in a crash, a hang or a stack overflow. Only the failure message's own source lookup may
// throw (the host's KeyError, IndexError or TypeError).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model/metadata_keys.h"
#include "parser/html/nested/html_json_processor.h"
#include "utils/fuzz_support.h"
#include "utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvant;
    Value tree;
    if (fuzz::refusal([&] { tree = json::loads(std::string_view(reinterpret_cast<const char*>(data), size)); }))
        return 0;
    parser::html::JsonProcessor p;
    bool ok = false;
    if (fuzz::refusal([&] { ok = p.process_item(tree); }) || !ok) return 0;
    for (size_t i = 0; i < p.result.size(); ++i) {
        const Dict md = p.result[i].to_element().metadata.to_dict();
        const Value* id = md.find(keys::element_id);
        if (!id || *id != Value(static_cast<int64_t>(i + 1))) std::abort();
        if (md.find(keys::combine_prev) || md.find(keys::line_break)) std::abort();
    }
    return 0;
}
