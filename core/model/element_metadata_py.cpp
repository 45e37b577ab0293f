// ElementMetadata as Python sees it, and the source-type constants.
#include "model/element_constants.h"
#include "model/record_py.h"
#include "python/module.h"

namespace py = pybind11;

namespace orvant::model {
namespace {

// Holds three string fields, in the order the record keeps them. keeps_extra lets the metadata
// carry further keys after these three.
ClassSpec metadata_spec() {
    ClassSpec spec;
    spec.keeps_extra = true;
    for (const char* name : {"source", "source_type", "loaded_datetime"}) {
        FieldSpec f;
        // PyUnicode_InternFromString returns a new reference, and reinterpret_steal takes it over,
        // so the field name owns it. Because the string is interned, equal names share one object.
        f.name = py::reinterpret_steal<py::str>(PyUnicode_InternFromString(name));
        f.kind = FieldKind::Str;
        spec.fields.push_back(f);
    }
    return spec;
}

}  // namespace
}  // namespace orvant::model

ORVANT_BINDINGS(model_element_metadata, 0) {
    using namespace orvant::model;
    auto sub = orvant::pybind::submodule(m, "model");
    py::class_<ElementMetadata> cls(sub, "ElementMetadata", py::dynamic_attr(),
                                    "The metadata of one element: the strings source, source_type and "
                                    "loaded_datetime, then any number of extra keys in the order they were "
                                    "first set.");
    def_record_init(cls);
    bind_record_class(cls, metadata_spec(), "orvant.model.element_metadata");

    // The source-type strings and the validation error type are placed in a separate submodule,
    // model.element_metadata, and are not attributes of the class.
    auto constants = orvant::pybind::submodule(m, "model.element_metadata");
    namespace st = orvant::source_type;
    constants.attr("PDF") = st::pdf;
    constants.attr("DOCX") = st::docx;
    constants.attr("XLSX") = st::xlsx;
    constants.attr("PPTX") = st::pptx;
    constants.attr("CSV") = st::csv;
    constants.attr("TXT") = st::txt;
    constants.attr("HTML") = st::html;
    constants.attr("AUDIO") = st::audio;
    constants.attr("IMAGE") = st::image;
    constants.attr("VIDEO") = st::video;
    constants.attr("ValidationError") = validation_error_type();
}
