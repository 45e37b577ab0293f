// libFuzzer entry point: any bytes as a list of element records (JSON, after one byte that picks
// the sizes and the table format) through the structured element chunker with our own text
// splitter and table chunker, the default enricher. Records the model refuses, and a table whose
// rows are not rows, end in the errors made for them; the rest must give chunks, never a crash or
// a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chunker/structured_element/structured_element_chunker.h"
#include "chunker/table/table_chunker.h"
#include "platform/text_splitter/recursive_character_text_splitter.h"
#include "utils/fuzz_support.h"
#include "utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvant;
    using namespace orvant::chunker;
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    return fuzz::run([&] {
        model::Records records = chunker::records_from_value(
            json::loads(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)));
        const long long chunk_size = 8 + (pick & 0x1f) * 16, overlap = (pick >> 5) & 3;
        const text_splitter::RecursiveCharacterTextSplitter splitter({"\n\n", "\n", " ", ""}, chunk_size, overlap);
        static constexpr std::string_view formats[] = {kMarkdown, kCsv, kHtml, kMarkdown};
        TableChunkerSettings table;
        table.chunk_size = Value(int64_t(chunk_size * 2));
        table.chunk_overlap = Value(int64_t(overlap));
        table.table_format = Value(std::string(formats[pick >> 6]));
        table.splitter.native = &splitter;

        StructuredChunkerSettings settings;
        settings.splitter.native = &splitter;
        settings.table_chunker = [&](const model::Record& t) { return chunk_table(table, model::Records{t}, true); };
        settings.include_parent_structure = pick & 1;
        ChunkRequest request;
        request.excluded.assign(records.size(), 0);
        request.elements = std::move(records);
        (void)chunk_structured(settings, std::move(request));
    });
}
