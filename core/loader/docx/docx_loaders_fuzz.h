// The road of the DOCX loaders, for the fuzz entry points: a package read as each loader reads it
// (images read for DOCX2PythonLoader, not for PythonDOCXLoader), its elements built as each loader
// builds them, the table loader's matching of the one's tables among the other's, and the records
// the host is given. Bad input must end in a refusal; every record must come back from its value.
#pragma once

#include <cstdlib>
#include <string_view>

#include "loader/docx/docx2python_loader.h"
#include "loader/docx/python_docx_loader.h"
#include "loader/docx/python_docx_table_loader.h"
#include "platform/docx_reader/docx_reader.h"
#include "utils/fuzz_support.h"

namespace orvant::loader::docx::fuzz {

inline void check_records(const Elements& elements) {
    Value v = to_records(elements);
    if (!v.is_list() || v.as_list().items.size() != elements.size()) std::abort();
}

// `options` carries the caller's size bounds; read_images is set per loader here.
inline void load_both(std::string_view package, orvant::docx::ReadOptions options) {
    static const Metadata base = model::declared_metadata("f.docx", "docx", "2026-01-01 00:00:00");
    Elements d2p, pd;
    if (orvant::fuzz::refusal([&] {
            options.read_images = true;
            orvant::docx::Document doc = orvant::docx::read_bytes(package, options);
            check_records(docx2python_elements(doc, base, false));
            d2p = docx2python_elements(doc, base, true);
            check_records(d2p);
        }))
        return;
    if (orvant::fuzz::refusal([&] {
            options.read_images = false;
            pd = python_docx_elements(orvant::docx::read_bytes(package, options), base);
            check_records(pd);
        }))
        return;
    const size_t n = d2p.size();
    if (replace_tables(std::move(d2p), pd).size() != n) std::abort();
}

}  // namespace orvant::loader::docx::fuzz
