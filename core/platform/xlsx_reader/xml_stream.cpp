/*
 * Wraps libxml2's text reader as a pull parser fed by a caller-supplied Source, turning each node
 * into a Start, End, Text or Other kind and refusing a DTD or an entity reference. Impl owns the
 * reader, the Source and the first parser message. libxml2 pulls bytes through Impl::read and
 * reports errors through Impl::on_error, and next() turns either into an exception after the read
 * returns. The constructor swaps libxml2's thread-wide error handlers and the destructor puts the
 * saved ones back, so streams on one thread must end in the reverse order they began for the right
 * handlers to be restored.
 */
#include "platform/xlsx_reader/xml_stream.h"

#include "platform/xlsx_reader/xlsx_reader.h"
#include "utils/fork_safety.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <exception>
#include <mutex>
#include <new>
#include <optional>

namespace orvant::xlsx {

namespace {

// A null pointer from libxml2 becomes an empty view; otherwise the view borrows libxml2's string
// without copying, so it lasts only as long as libxml2 keeps that string.
std::string_view view(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

}  // namespace

struct XmlStream::Impl {
    Source source;
    std::string part;
    // Every parse failure raised by next() goes through here, so the message always names the
    // part, e.g. "malformed XML in part 'sheet1': ...".
    [[noreturn]] void fail(const std::string& what) const {
        throw XlsxError("malformed XML in part '" + part + "': " + what);
    }
    xmlTextReaderPtr reader = nullptr;
    std::optional<utils::NoForkInside> inside;  // held across a run of reads (see next())
    // After this many reads next() drops the pass held in `inside`, and the following call takes a
    // new one: the 4096th read releases it and the 4097th takes it again.
    static constexpr unsigned kReadsPerPass = 4096;
    unsigned reads = 0;
    // A C++ exception cannot pass through libxml2's C frames, so read() stores it here and next()
    // rethrows it ahead of any parser message.
    std::exception_ptr source_error;  // thrown by the source inside libxml2's callback
    std::string message;              // the parser's first error
    // libxml2's thread-wide error handlers while the stream lives (some encoding and I/O errors
    // bypass the reader's own handler): nothing is printed, the first message is kept.
    xmlGenericErrorFunc saved_generic = nullptr;
    void* saved_generic_context = nullptr;
    xmlStructuredErrorFunc saved_structured = nullptr;
    void* saved_structured_context = nullptr;
    static void quiet(void*, const char*, ...) {}

    // libxml2 calls this for more input; it returns the Source's byte count, where 0 ends the
    // input, or -1 after catching the Source's exception, which makes the current
    // xmlTextReaderRead fail.
    static int read(void* ctx, char* buf, int len) {
        auto* self = static_cast<Impl*>(ctx);
        try {
            return static_cast<int>(self->source(buf, static_cast<size_t>(len)));
        } catch (...) {
            self->source_error = std::current_exception();
            return -1;
        }
    }
    // Nothing to release: the Source lives in Impl and goes with it.
    static int close(void*) { return 0; }
    static void on_error(void* ctx, xmlErrorPtr error) {
        auto* self = static_cast<Impl*>(ctx);
        if (!self->message.empty() || !error || !error->message) return;
        try {
            std::string m = error->message;
            while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
            self->message = m + " (line " + std::to_string(error->line) + ")";
        } catch (...) {
        }
    }
};

XmlStream::XmlStream(Source source, std::string part)
    : impl_(std::make_unique<Impl>()) {
    static std::once_flag once;
    // xmlInitParser runs once per process, before any reader is made on any thread.
    std::call_once(once, [] { xmlInitParser(); });
    utils::NoForkInside libxml2;
    impl_->source = std::move(source);
    impl_->part = std::move(part);
    // No entity substitution, no DTD loading, no network; CDATA comes as text.
    impl_->saved_generic = xmlGenericError;
    impl_->saved_generic_context = xmlGenericErrorContext;
    impl_->saved_structured = xmlStructuredError;
    impl_->saved_structured_context = xmlStructuredErrorContext;
    xmlSetGenericErrorFunc(nullptr, &Impl::quiet);
    xmlSetStructuredErrorFunc(impl_.get(), &Impl::on_error);
    impl_->reader = xmlReaderForIO(&Impl::read, &Impl::close, impl_.get(), impl_->part.c_str(), nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_COMPACT | XML_PARSE_NOWARNING |
                                       XML_PARSE_NOERROR);
    // A null reader is treated as out of memory. The handlers are restored first because a
    // constructor that throws never runs the destructor.
    if (!impl_->reader) {
        restore();
        throw std::bad_alloc();
    }
    // Errors the reader reports itself also reach on_error, as well as through the thread-wide
    // handler set above.
    xmlTextReaderSetStructuredErrorHandler(impl_->reader, &Impl::on_error, impl_.get());
}

XmlStream::~XmlStream() {
    // The reader is freed before the pass is dropped and before the handlers go back, so anything
    // libxml2 reports while freeing still lands in this stream's handlers.
    utils::NoForkInside libxml2;
    if (impl_->reader) xmlFreeTextReader(impl_->reader);
    impl_->inside.reset();
    restore();
}

void XmlStream::restore() {
    xmlSetGenericErrorFunc(impl_->saved_generic_context, impl_->saved_generic);
    xmlSetStructuredErrorFunc(impl_->saved_structured_context, impl_->saved_structured);
}

bool XmlStream::next() {
    // No fork while the reader reads (it makes and frees libxml2's dictionaries and hash tables
    // as it goes): a pass held across a run of reads, the caller's work between them included (the
    // stream's own thread, no interpreter's lock), so that a read costs no more than it did.
    if (!impl_->inside) impl_->inside.emplace();
    const int rc = xmlTextReaderRead(impl_->reader);
    if (++impl_->reads % Impl::kReadsPerPass == 0) impl_->inside.reset();
    // The Source's exception is checked before rc, so the caller sees the Source's own error and
    // not the generic read failure it caused.
    if (impl_->source_error) std::rethrow_exception(impl_->source_error);
    // rc < 0 means a parse failure; the first message kept by on_error is used when there is one.
    if (rc < 0) impl_->fail(impl_->message.empty() ? std::string("the XML cannot be read") : impl_->message);
    if (rc == 0) return false;
    // Reset on every node, so only the white-space cases below leave it set.
    whitespace_ = false;
    switch (xmlTextReaderNodeType(impl_->reader)) {
        case XML_READER_TYPE_ELEMENT: kind_ = Kind::Start; break;
        case XML_READER_TYPE_END_ELEMENT: kind_ = Kind::End; break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA: kind_ = Kind::Text; break;
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            kind_ = Kind::Text;
            whitespace_ = true;
            break;
        // fail never returns, so these cases do not fall through. An entity reference appears as a
        // node because entities are not substituted.
        case XML_READER_TYPE_DOCUMENT_TYPE: impl_->fail("a workbook part may not declare a DTD");
        case XML_READER_TYPE_ENTITY_REFERENCE: impl_->fail("it refers to an entity that is not defined");
        default: kind_ = Kind::Other; break;
    }
    return true;
}

// These query the node that next() last reached and mean something only after next() returned
// true.
int XmlStream::depth() const { return xmlTextReaderDepth(impl_->reader); }
bool XmlStream::empty_element() const { return xmlTextReaderIsEmptyElement(impl_->reader) == 1; }
std::string_view XmlStream::local_name() const { return view(xmlTextReaderConstLocalName(impl_->reader)); }
std::string_view XmlStream::namespace_uri() const { return view(xmlTextReaderConstNamespaceUri(impl_->reader)); }
std::string_view XmlStream::text() const { return view(xmlTextReaderConstValue(impl_->reader)); }

// Looks up the attribute by qualified name and leaves `out` untouched when it is absent. The
// reader is moved back to the element so that depth(), local_name() and the next call to next()
// see the element again.
bool XmlStream::attribute(const char* name, std::string& out) {
    xmlTextReaderPtr r = impl_->reader;
    if (xmlTextReaderMoveToAttribute(r, reinterpret_cast<const xmlChar*>(name)) != 1) return false;
    out.assign(view(xmlTextReaderConstValue(r)));
    xmlTextReaderMoveToElement(r);
    return true;
}

void XmlStream::for_each_attribute(
    const std::function<void(std::string_view, std::string_view, std::string_view, std::string_view)>& f) {
    xmlTextReaderPtr r = impl_->reader;
    // No call is made when the reader cannot move to a first attribute.
    if (xmlTextReaderMoveToFirstAttribute(r) != 1) return;
    do {
        f(view(xmlTextReaderConstLocalName(r)), view(xmlTextReaderConstNamespaceUri(r)),
          view(xmlTextReaderConstName(r)), view(xmlTextReaderConstValue(r)));
    } while (xmlTextReaderMoveToNextAttribute(r) == 1);
    // Returning to the element keeps later calls on the start tag.
    xmlTextReaderMoveToElement(r);
}

}  // namespace orvant::xlsx
