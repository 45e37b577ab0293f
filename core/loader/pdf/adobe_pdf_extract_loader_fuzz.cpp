// libFuzzer entry point: any bytes as the extraction service's result archive. Bad input must end
// in one of the conversion's own errors, never in a crash, a hang or unbounded memory; the limits
// are small here so that inflating past them is reached.
#include <cstddef>
#include <cstdint>

#include "loader/pdf/adobe_pdf_extract_loader.h"
#include "utils/csv_reader.h"
#include "utils/fuzz_support.h"
#include "utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    orvant::zip_package::Limits limits{64, 1 << 20, 4 << 20};
    namespace fuzz = orvant::fuzz;
    (void)fuzz::refusal([&] { orvant::loader::pdf::extract_archive_to_dict(bytes, limits, 100'000); });
    // The same bytes as a member's content.
    (void)fuzz::refusal([&] { orvant::loader::pdf::decode_json_bytes(std::string(bytes)); });
    (void)fuzz::refusal([&] { orvant::utils::read_csv(bytes, 4096); });
    return 0;
}
