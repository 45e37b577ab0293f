// libFuzzer entry point: any bytes as the JSON text of a layout analysis result. Building the
// elements and merging them must end in a result or one of the builder's own errors (missing
// members, bad indices, wrong kinds, a grid past its limit), never in a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "loader/pdf/azure_ai_document_intelligence_loader.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvant::loader::pdf;
    orvant::Value result;
    try {
        result = orvant::json::loads(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    static const orvant::model::Metadata base =
        orvant::model::declared_metadata("f.pdf", "pdf", "2026-01-01 00:00:00");
    try {
        layout_elements(result, base, orvant::Value(0.5), "fuzz");
    } catch (const MissingMember&) {
    } catch (const BadIndex&) {
    } catch (const BadKind&) {
    } catch (const NotANumber&) {
    } catch (const std::length_error&) {
    } catch (const std::domain_error&) {     // NaN in a polygon
    } catch (const std::overflow_error&) {   // an infinite or huge polygon value
    } catch (const std::out_of_range&) {     // a box of fewer than four values in the merge
    } catch (const std::invalid_argument&) { // an unhashable page number in the merge
    }
    return 0;
}
