// Python face of the document-analysis loader's core. Only the members the loader reads cross
// into the core ("paragraphs" and "tables"): the rest of an analysis result (pages, words,
// styles) is never converted.
#include "loader/pdf/azure_ai_document_intelligence_loader.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "loader/pdf/pdf_loader_utils_py.h"
#include "model/record_convert_py.h"
#include "platform/logging/log.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
namespace lp = orvant::loader::pdf;
using orvant::pybind::to_py;
using orvant::pybind::to_value;

namespace {

// The members of the analysis result that the loader reads, as a core value.
orvant::Value read_members(py::handle result) {
    static py::object mapping = py::module_::import("collections.abc").attr("Mapping");
    if (!py::isinstance(result, mapping))
        throw py::type_error("the analysis result must be a mapping, not " +
                             std::string(py::str(py::type::of(result).attr("__name__"))));
    orvant::Dict members;
    for (const char* name : {"paragraphs", "tables"}) {
        py::object v = result.attr("get")(name, py::none());
        if (result.attr("__contains__")(name).cast<bool>()) members.set(name, to_value(v));
    }
    return orvant::Value(std::move(members));
}

py::object records(orvant::model::Records&& list) { return orvant::model::pybind::records_to_py(std::move(list)); }

}  // namespace

ORVANT_BINDINGS(azure_ai_document_intelligence_loader, 31) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("layout_polygon_to_coordinates", [](py::handle polygon) {
        return to_py(lp::polygon_to_coordinates(to_value(polygon)));
    }, "A polygon in inches -> [left, right, bottom, top] in points, halves to even.");
    sub.def("layout_paragraph_records", [](py::handle result, py::handle base) {
        orvant::Value r = read_members(result);
        const orvant::model::Metadata meta = lp::pybind::base_metadata(base);
        return records(lp::layout_paragraphs(r, meta));
    }, "The paragraph element records of an analysis result.");
    sub.def("layout_table_records", [](py::handle result, py::handle base) {
        orvant::Value r = read_members(result);
        const orvant::model::Metadata meta = lp::pybind::base_metadata(base);
        return records(lp::layout_tables(r, meta));
    }, "The table element records of an analysis result.");
    // The loader's building: paragraphs, tables and the merge, with its info messages under
    // `logger`. The merge runs in the core unless the options name a combiner of the caller's
    // own; then the caller's combiner is called on Element objects by the shared merge.
    sub.def("layout_element_records", [](py::handle result, py::handle base, py::dict options, py::handle logger) {
        orvant::Value r = read_members(result);
        const orvant::model::Metadata meta = lp::pybind::base_metadata(base);
        std::string name = orvant::pybind::to_utf8(logger);
        if (std::optional<orvant::Value> threshold = lp::pybind::core_merge_threshold(options))
            return records(lp::layout_elements(r, meta, *threshold, name));
        orvant::model::Records paragraphs = lp::layout_paragraphs(r, meta);
        orvant::log::info(name, lp::paragraphs_message(paragraphs.size()));
        orvant::model::Records tables = lp::layout_tables(r, meta, name);
        orvant::log::info(name, lp::tables_message(tables.size()));
        py::object element = py::module_::import("orvant.model.element").attr("Element");
        // The answer's tables are kept whether or not their cells hold text.
        py::object merge = py::module_::import("orvant.loader.pdf.pdf_loader_utils").attr("_merge_by_coordinates");
        py::object table_elements = element.attr("from_list_dict")(records(std::move(tables)));
        py::object paragraph_elements = element.attr("from_list_dict")(records(std::move(paragraphs)));
        py::tuple args = py::make_tuple(table_elements, paragraph_elements, options, false);
        py::object merged = orvant::pybind::host_code([&] { return PyObject_Call(merge.ptr(), args.ptr(), nullptr); });
        orvant::log::info(name, lp::combined_message(py::len(merged)));
        return element.attr("to_list_dict")(merged);
    }, "The element records of an analysis result: paragraphs with the tables merged into them.");
}
