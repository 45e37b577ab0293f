// Shared by the readers in this folder that run MuPDF themselves. Include after MuPDF's headers.
#pragma once

namespace orvant::pdf {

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

}  // namespace orvant::pdf
