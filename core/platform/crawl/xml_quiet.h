// libxml2 reports some errors (encoding conversion, I/O) through its per-thread generic handlers
// even when a parser is told not to; the crawl's readers silence them while they run.
#pragma once

#include <libxml/xmlerror.h>

namespace orvant::crawl {

class XmlQuiet {
public:
    XmlQuiet()
        : generic_(xmlGenericError), generic_ctx_(xmlGenericErrorContext), structured_(xmlStructuredError),
          structured_ctx_(xmlStructuredErrorContext) {
        xmlSetGenericErrorFunc(nullptr, &silent);
        xmlSetStructuredErrorFunc(nullptr, &silent_structured);
    }
    ~XmlQuiet() {
        xmlSetGenericErrorFunc(generic_ctx_, generic_);
        xmlSetStructuredErrorFunc(structured_ctx_, structured_);
    }
    XmlQuiet(const XmlQuiet&) = delete;
    XmlQuiet& operator=(const XmlQuiet&) = delete;

private:
    static void silent(void*, const char*, ...) {}
    static void silent_structured(void*, xmlErrorPtr) {}
    xmlGenericErrorFunc generic_;
    void* generic_ctx_;
    xmlStructuredErrorFunc structured_;
    void* structured_ctx_;
};

}  // namespace orvant::crawl
