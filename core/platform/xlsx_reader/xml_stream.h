// A pull reader over XML that arrives in pieces (libxml2's text reader), so a large part is read
// without holding it or a tree of it in memory. No DTD is allowed (a document that declares one
// is refused), no entity is loaded from outside and nothing touches the network.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvant::xlsx {

class XmlStream {
public:
    // Fills `buf` with at most `len` bytes; returns how many, 0 at the end. May throw: the error
    // reaches the caller of next().
    using Source = std::function<size_t(char* buf, size_t len)>;

    enum class Kind { Start, End, Text, Other };

    // `part` names the input in the XlsxError that malformed XML raises.
    XmlStream(Source source, std::string part);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Moves to the next node; false at the end of the document.
    bool next();
    Kind kind() const { return kind_; }
    int depth() const;
    bool empty_element() const;  // a start tag that closes itself (no End follows)
    std::string_view local_name() const;
    std::string_view namespace_uri() const;
    // Text or CDATA content of a Text node; `whitespace` tells a white-space-only text node.
    std::string_view text() const;
    bool whitespace() const { return whitespace_; }

    // Attributes of the current start tag.
    bool attribute(const char* name, std::string& out);
    // Calls f(local name, namespace uri, qualified name, value) for every attribute.
    void for_each_attribute(const std::function<void(std::string_view, std::string_view, std::string_view,
                                                     std::string_view)>& f);

private:
    void restore();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Kind kind_ = Kind::Other;
    bool whitespace_ = false;
};

}  // namespace orvant::xlsx
