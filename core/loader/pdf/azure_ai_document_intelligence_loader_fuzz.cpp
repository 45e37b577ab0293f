// libFuzzer entry point: any bytes as the JSON text of a layout analysis result. Building the
// elements and merging them must end in a result or one of the builder's own errors (missing
// members, bad indices, wrong kinds, a grid past its limit), never in a crash or a hang.
#include <cstddef>
#include <cstdint>

#include "loader/pdf/azure_ai_document_intelligence_loader.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "utils/fuzz_support.h"
#include "utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvant::loader::pdf;
    orvant::Value result;
    if (orvant::fuzz::refusal([&] { result = orvant::json::loads(std::string_view(reinterpret_cast<const char*>(data), size)); }))
        return 0;
    static const orvant::model::Metadata base =
        orvant::model::declared_metadata("f.pdf", "pdf", "2026-01-01 00:00:00");
    (void)orvant::fuzz::refusal([&] { layout_elements(result, base, orvant::Value(0.5), "fuzz"); });
    return 0;
}
