// Sitemap documents (urlset and sitemap index), read as a stream with libxml2's push parser in
// recovery mode: no entity substitution, no DTD, no network, so a hostile document cannot read
// files or expand entities. A reference to an entity that the document's own DTD declares is left
// out, in time linear in the document. Entries are drawn one at a time; their number and the
// decompressed size are capped.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::crawl {

struct SitemapEntry {
    // Child elements by local name with their stripped text, in document order (a later one of
    // the same name replaces an earlier one).
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> alternate;  // href of each <link> child
    const std::string* field(std::string_view name) const;
};

class SitemapReader {
public:
    static constexpr size_t kMaxEntries = 50000;
    static constexpr size_t kMaxFieldBytes = 64 * 1024;
    static constexpr size_t kMaxAlternates = 1000;

    explicit SitemapReader(std::string body);
    ~SitemapReader();
    SitemapReader(const SitemapReader&) = delete;
    SitemapReader& operator=(const SitemapReader&) = delete;

    // Local name of the root element ("urlset", "sitemapindex"); empty when there is none.
    const std::string& type() const { return type_; }
    // Next entry that has a non-empty "loc"; false once the document (or the entry cap) is
    // exhausted. A document cut short still gives the entry it was cut in when its location can be
    // read.
    bool next(SitemapEntry& entry);
    // True when reading stopped at kMaxEntries with entries left.
    bool truncated() const { return truncated_; }
    // How many entries with a location were left out past kMaxEntries (known once truncated).
    size_t left_out() const { return left_out_; }
    // The first error of a document that is not well-formed (cut short, say), with its line,
    // once the reading has met it; empty for a well-formed document.
    const std::string& error() const { return error_; }

    struct Impl;

private:
    size_t count_rest();
    void note_error();

    std::string body_;
    std::unique_ptr<Impl> impl_;
    std::string type_;
    size_t count_ = 0;
    size_t left_out_ = 0;
    std::string error_;
    bool done_ = false;
    bool truncated_ = false;
};

class DecompressionLimit : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Data that is not a gzip stream.
class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool is_gzipped(std::string_view body);
// Gunzips `data` (concatenated members allowed); throws DecompressionLimit when the output would
// pass `max_size` bytes, GzipError when the data is not valid gzip.
std::string gunzip(std::string_view data, size_t max_size);

}  // namespace orvant::crawl
