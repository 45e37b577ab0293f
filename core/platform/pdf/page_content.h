// Shared by the readers in this folder that run MuPDF themselves. Include after MuPDF's headers.
#pragma once

#include <cstdio>

namespace orvant::pdf {

// What a fz_catch caught, kept for after it (plain data: lives in frames MuPDF jumps through).
struct Failure {
    int code = 0;
    char message[256] = {0};
    void take(fz_context* ctx) {
        code = fz_caught(ctx);
        std::snprintf(message, sizeof message, "%s", fz_caught_message(ctx));
    }
};

// Whether a page names content that is not there: its /Contents is present but is no stream, nor
// an array holding a stream (the objects were cut off or never written). MuPDF reads such a page
// as blank (a reference to a missing object reads as null); a page without /Contents, or with a
// plain null there, is blank by design. Call inside fz_try.
inline bool page_content_missing(fz_context* ctx, pdf_obj* contents) {
    if (!contents || (!pdf_is_indirect(ctx, contents) && pdf_is_null(ctx, contents))) return false;
    if (pdf_is_array(ctx, contents)) {
        int n = pdf_array_len(ctx, contents);
        for (int i = 0; i < n; ++i)
            if (pdf_is_stream(ctx, pdf_array_get(ctx, contents, i))) return false;
        return n > 0;
    }
    return !pdf_is_stream(ctx, contents);
}

// Whether the object a page list names in a page's place is no page: not a dictionary (a
// reference past the file's objects, to a free or missing one, to a number), or a dictionary of
// another /Type (a font, the catalog, a page tree node met again). MuPDF's lookup hands such an
// object over as the page, with a warning, and reads it as a blank page; a dictionary without
// /Type is a page to it, and stays one here. Call inside fz_try.
inline bool page_object_missing(fz_context* ctx, pdf_obj* page) {
    if (!pdf_is_dict(ctx, page)) return true;
    pdf_obj* type = pdf_dict_get(ctx, page, PDF_NAME(Type));
    return type && !pdf_name_eq(ctx, type, PDF_NAME(Page));
}

}  // namespace orvant::pdf
