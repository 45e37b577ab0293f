// The package, workbook and sheet parts of the SpreadsheetML reader.
#include "platform/xlsx_reader/xlsx_reader.h"
#include "platform/zip_package/zip_package.h"

#include "platform/xlsx_reader/xml_stream.h"


#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <sys/stat.h>
#include <unordered_map>

namespace orvant::xlsx {

namespace {

// Both the transitional and the strict URIs are accepted for the main and the relationships
// namespaces.
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kMainNsStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kRelNsStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
// Compared exactly with a relationship's Type to find a sheet's comments part.
constexpr const char* kCommentsType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
// Matched against Override entries of [Content_Types].xml to locate the shared strings part.
constexpr const char* kSharedStringsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
// Searched in this order, as the common reader does.
constexpr const char* kWorkbookTypes[] = {
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
};
// Row numbers must lie in 1..kMaxRow, and columns may not exceed kMaxCol, both while reading and
// when parsing ranges.
constexpr uint32_t kMaxRow = 1048576;
constexpr uint32_t kMaxCol = 18278;  // ZZZ

// ------------------------------------------------------------------ zip package

// The package reader's failures in this reader's words.
std::string error_text(const zip_package::Error& e, const std::string& path) {
    using Kind = zip_package::Error::Kind;
    const std::string part = "part '" + e.part + "'";
    const std::string bomb = " (a zip bomb or a damaged archive)";
    // Each Kind gets a message naming the file or the part; e.what() after the switch covers a
    // value outside the listed cases.
    switch (e.kind) {
        case Kind::NotZip: return "'" + path + "' is not an XLSX workbook: the file is not a zip archive";
        case Kind::Damaged: return "'" + path + "' is not an XLSX workbook: the zip archive is damaged (" + e.detail + ")";
        case Kind::TooManyEntries:
            return "the workbook has " + std::to_string(e.number) + " parts, more than the limit of " +
                   std::to_string(e.limit);
        case Kind::MissingPart: return "the workbook has no " + part;
        case Kind::CannotRead:
        case Kind::CorruptPart: return "cannot read " + part + ": " + e.detail;
        case Kind::PartTooLarge: return part + " inflates to more than " + std::to_string(e.limit) + " bytes" + bomb;
        case Kind::TotalTooLarge: return "the workbook inflates to more than " + std::to_string(e.limit) + " bytes" + bomb;
        case Kind::RatioTooLarge:
            return part + " inflates to more than " + std::to_string(e.limit) + " times its compressed size" + bomb;
        case Kind::NotWellFormed:
            return "malformed XML in " + part + ": " + e.detail + " at offset " + std::to_string(e.number);
        case Kind::Dtd: return part + " declares a DTD, which a workbook part may not hold";
        case Kind::NoElement: return part + " holds no XML element";
        case Kind::TooDeep: return part + " nests elements too deeply";
    }
    return e.what();
}

// Only the two size limits are passed on; the package's other limits keep their zip_package
// defaults.
zip_package::Limits package_limits(const Limits& limits) {
    zip_package::Limits l;
    l.max_part_size = limits.max_part_size;
    l.max_total_size = limits.max_total_size;
    return l;
}

// Wraps the zip package so that every package failure surfaces as XlsxError worded for this
// reader. It keeps the Limits so that sheets parsed later reuse them.
class Package {
public:
    // open() is static and takes the arguments directly, because limits_ and path_ are declared
    // after zip_ and are not yet set when zip_ is built.
    Package(const std::string& path, const Limits& limits) : zip_(open(path, limits)), limits_(limits), path_(path) {}

    bool has(const std::string& name) const { return zip_.has(name); }

    // One part's inflated bytes, piece by piece, counted against the limits as they come.
    class PartReader {
    public:
        // Holds a reference to the owning Package, so a PartReader must not outlive it; the
        // package is used only for its path in error messages.
        PartReader(Package& pkg, zip_package::Package::Part part) : pkg_(pkg), part_(std::move(part)) {}
        uint64_t declared_size() const { return part_.declared_size(); }
        // Returns the number of bytes placed in buf; errors raised while inflating are converted
        // here, so the XML stream's callers see only XlsxError.
        size_t read(char* buf, size_t len) {
            try {
                return part_.read(buf, len);
            } catch (const zip_package::Error& e) {
                throw XlsxError(error_text(e, pkg_.path_));
            }
        }

    private:
        Package& pkg_;
        zip_package::Package::Part part_;
    };

    std::unique_ptr<PartReader> open_part(const std::string& name) {
        try {
            return std::make_unique<PartReader>(*this, zip_.open(name));
        } catch (const zip_package::Error& e) {
            throw XlsxError(error_text(e, path_));
        }
    }

    // The inflated bytes of one part.
    std::string read(const std::string& name) {
        try {
            return zip_.read(name);
        } catch (const zip_package::Error& e) {
            throw XlsxError(error_text(e, path_));
        }
    }

    const Limits& limits() const { return limits_; }
    const std::string& path() const { return path_; }

private:
    static zip_package::Package open(const std::string& path, const Limits& limits) {
        try {
            return zip_package::Package::open_file(path, package_limits(limits));
        } catch (const zip_package::Error& e) {
            throw XlsxError(error_text(e, path));
        }
    }

    zip_package::Package zip_;
    Limits limits_;
    std::string path_;
};

// ------------------------------------------------------------------ XML helpers

using Xml = zip_package::XmlPart;

std::unique_ptr<Xml> parse_xml(Package& pkg, const std::string& name) {
    try {
        // The whole part is inflated into memory before it is parsed, unlike the streamed shared
        // strings and sheet parts.
        return zip_package::load_xml(pkg.read(name), name);
    } catch (const zip_package::Error& e) {
        throw XlsxError(error_text(e, pkg.path()));
    }
}

// Drops any prefix, so "x:sheet" and "sheet" both give "sheet"; the namespace itself is not
// checked.
std::string_view local_name(const char* name) {
    const char* c = std::strchr(name, ':');
    return c ? std::string_view(c + 1) : std::string_view(name);
}

// Element names under one namespace, matched by the prefix the document binds to it.
struct Ns {
    std::string prefix;  // "" or "x:"
    bool bound = false;

    // Scans only the root's own attributes for an xmlns or xmlns:p that declares either URI, and
    // the first match wins; with no match, bound stays false and the prefix stays empty.
    static Ns find(pugi::xml_node root, const char* uri, const char* strict_uri) {
        Ns ns;
        for (pugi::xml_attribute a : root.attributes()) {
            const char* n = a.name();
            if (std::strncmp(n, "xmlns", 5) != 0) continue;
            if (std::strcmp(a.value(), uri) != 0 && (!strict_uri || std::strcmp(a.value(), strict_uri) != 0)) continue;
            // n[5] is the character after "xmlns": the end of the name means a default namespace,
            // ':' a prefixed one, and other names such as "xmlnsfoo" are skipped.
            if (n[5] == '\0') {
                ns.prefix.clear();
                ns.bound = true;
                return ns;
            }
            if (n[5] == ':') {
                ns.prefix = std::string(n + 6) + ":";
                ns.bound = true;
                return ns;
            }
        }
        return ns;
    }
    // The exact prefix must match and then the local name: with prefix "x:", the element "x:row"
    // matches "row" but "row" does not.
    bool is(pugi::xml_node n, std::string_view local) const {
        const char* name = n.name();
        size_t p = prefix.size();
        if (std::strncmp(name, prefix.c_str(), p) != 0) return false;
        return std::string_view(name + p) == local;
    }
    pugi::xml_node child(pugi::xml_node n, std::string_view local) const {
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && is(c, local)) return c;
        return {};
    }
};

// Text of an element as the host's XML trees give it: the character data before its first child
// element (a white-space-only text counts only when it is the element's one child). Like the
// next one, it starts at the element's start tag in the stream and ends at its end tag.
bool stream_element_text(XmlStream& x, int depth, std::string& out) {
    out.clear();
    // The stream must sit on the element's start tag at depth; an empty element has no content and
    // no end tag to consume, so it returns at once.
    if (x.empty_element()) return false;
    bool any = false, child_element = false, lone_space = false;
    size_t children = 0;
    std::string space;
    while (x.next()) {
        const int d = x.depth();
        // Only direct children (depth + 1) are counted; deeper content is skipped but still
        // consumed, so the stream stops on the element's end tag.
        if (x.kind() == XmlStream::Kind::End && d == depth) break;
        if (d != depth + 1) continue;
        if (x.kind() == XmlStream::Kind::Start) {
            ++children;
            child_element = true;
        } else if (x.kind() == XmlStream::Kind::Text) {
            ++children;
            // Text after the first child element is ignored, because the tree's text value ends at
            // the first child.
            if (child_element) continue;
            if (x.whitespace()) {
                space.assign(x.text());
                lone_space = true;
            } else {
                out.append(x.text());
                any = true;
            }
        }
    }
    // "<v>  </v>" has a single child, a white-space text, so "  " is returned; "<v>  <x/></v>" has
    // two children and gives false.
    if (!any && lone_space && children == 1) {
        out = space;
        any = true;
    }
    // False means no text at all, which lets callers tell an empty <v> from one that holds text.
    return any && !out.empty();
}

bool is_main_ns(std::string_view uri) { return uri == kMainNs || uri == kMainNsStrict; }

// Plain text of a string item (<si> or <is>): its <t>, then the first <t> of every run.
std::string stream_rich_text(XmlStream& x, int depth) {
    std::string plain, runs, tmp;
    if (x.empty_element()) return plain;
    while (x.next()) {
        const int d = x.depth();
        if (x.kind() == XmlStream::Kind::End && d == depth) break;
        if (x.kind() != XmlStream::Kind::Start || d != depth + 1) continue;
        // A later direct <t> replaces an earlier one, while run texts accumulate in document
        // order.
        if (x.local_name() == "t") {
            plain = stream_element_text(x, d, tmp) ? tmp : std::string();
        } else if (x.local_name() == "r" && !x.empty_element()) {
            // Only the first <t> directly inside each run counts; any later ones in the same run
            // are read past.
            bool first_t = true;
            while (x.next()) {
                // The inner loop ends on the run's end tag at depth + 1, so the outer loop resumes
                // with the run's next sibling.
                if (x.kind() == XmlStream::Kind::End && x.depth() == depth + 1) break;
                if (x.kind() == XmlStream::Kind::Start && x.depth() == depth + 2 && x.local_name() == "t" && first_t) {
                    first_t = false;
                    if (stream_element_text(x, depth + 2, tmp)) runs += tmp;
                }
            }
        }
    }
    // <si><t>a</t><r><t>b</t></r><r><t>c</t><t>d</t></r></si> gives "abc".
    return plain + runs;
}

const char* attr_ending(pugi::xml_node n, const std::string& prefix) {
    // The relationship id attribute (r:id), under whatever prefix the part binds.
    for (pugi::xml_attribute a : n.attributes()) {
        const char* name = a.name();
        // With a prefix, only prefix + "id" matches; without one, the first attribute whose name
        // ends in ":id" is taken.
        if (!prefix.empty()) {
            if (std::strncmp(name, prefix.c_str(), prefix.size()) == 0 && std::strcmp(name + prefix.size(), "id") == 0)
                return a.value();
        } else {
            size_t len = std::strlen(name);
            // len > 3 requires at least one prefix character before ":id".
            if (len > 3 && std::strcmp(name + len - 3, ":id") == 0) return a.value();
        }
    }
    return nullptr;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; a part at the root such as "book.xml"
// gives "_rels/book.xml.rels".
std::string rels_path_of(const std::string& part) {
    size_t slash = part.rfind('/');
    std::string folder = slash == std::string::npos ? "" : part.substr(0, slash);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return (folder.empty() ? "" : folder + "/") + "_rels/" + file + ".rels";
}

// Empty and "." segments vanish, and ".." removes the segment before it or is kept when there is
// none: "xl/worksheets/../sharedStrings.xml" gives "xl/sharedStrings.xml", "../a" stays "../a",
// and "" gives ".".
std::string normpath(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    // The loop runs while i <= size, so the text after the last slash, or the whole string when
    // there is no slash, is handled exactly once.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else parts.push_back(seg);
        } else {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
    return out.empty() ? "." : out;
}

struct Rel {
    std::string type, target;
    bool external = false;
};

// Relationships of a part, targets made absolute within the package.
std::unordered_map<std::string, Rel> read_rels(Package& pkg, const std::string& rels_path) {
    std::unordered_map<std::string, Rel> rels;
    auto x = parse_xml(pkg, rels_path);
    // Targets are relative to the folder that holds the _rels folder.
    std::string folder = rels_path.substr(0, rels_path.rfind('/') == std::string::npos ? 0 : rels_path.rfind('/'));
    // For "xl/_rels/workbook.xml.rels", folder is "xl/_rels" and parent is "xl", so the target
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
    std::string parent = folder.substr(0, folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    for (pugi::xml_node r = x->document_element().first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || local_name(r.name()) != "Relationship") continue;
        Rel rel;
        rel.type = r.attribute("Type").value();
        std::string target = r.attribute("Target").value();
        rel.external = std::string_view(r.attribute("TargetMode").value()) == "External";
        // External targets stay as written, and a leading '/' marks a package-absolute target that
        // only loses the slash.
        if (rel.external) rel.target = target;
        else if (!target.empty() && target[0] == '/') rel.target = target.substr(1);
        else rel.target = normpath(parent.empty() ? target : parent + "/" + target);
        // emplace keeps the first relationship when an Id repeats.
        rels.emplace(r.attribute("Id").value(), std::move(rel));
    }
    return rels;
}

// A single reference such as "B3" becomes the one-cell range row 3, column 2. The corners are not
// reordered here; the mergeCell and hyperlink readers reject reversed ranges themselves.
bool parse_range(std::string_view ref, Sheet::Range& out) {
    size_t colon = ref.find(':');
    uint32_t r1, c1, r2, c2;
    if (colon == std::string_view::npos) {
        if (!parse_cell_ref(ref, r1, c1)) return false;
        r2 = r1;
        c2 = c1;
    } else {
        if (!parse_cell_ref(ref.substr(0, colon), r1, c1) || !parse_cell_ref(ref.substr(colon + 1), r2, c2))
            return false;
    }
    if (c1 > kMaxCol || c2 > kMaxCol) return false;
    out = Sheet::Range{r1, c1, r2, c2};
    return true;
}

// Sheet titles as the common reader sets them: no empty title, none of \ * ? : / [ ], and a
// numeric suffix for a title already taken (compared case-insensitively).
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Only A to Z are lowered; other bytes are unchanged, so non-ASCII letters compare
    // case-sensitively.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string unique_title(const std::vector<std::string>& names, std::string value) {
    // A NUL byte would match strchr at the set's terminator, so c != '\0' keeps it from counting
    // as an invalid character.
    for (char c : value)
        if (std::strchr("\\*?:/[]", c) && c != '\0')
            throw XlsxError(std::string("Invalid character ") + c + " found in sheet title");
    std::string lv = ascii_lower(value);
    bool taken = false;
    for (const auto& n : names)
        if (ascii_lower(n) == lv) taken = true;
    // Titles ["Data", "Data1", "Data3"] with the new value "data": the lowered joined list
    // "data,data1,data3" gives the suffixes "", "1" and "3", so the result is "data4", keeping the
    // value's own case.
    if (!taken) return value;
    // Highest number that follows the title anywhere in the comma-joined list of titles.
    std::string joined;
    // Matches anywhere in the list count, including inside longer titles: "Mydata7" also lifts the
    // number for "data" to 7.
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? "," : "") + names[i];
    std::string lj = ascii_lower(joined);
    long long highest = 0;
    size_t pos = 0;
    while ((pos = lj.find(lv, pos)) != std::string::npos) {
        size_t e = pos + lv.size();
        size_t d = e;
        while (d < lj.size() && lj[d] >= '0' && lj[d] <= '9') ++d;
        // At most 17 digits are converted, which keeps stoll within range.
        if (d > e) highest = std::max(highest, std::stoll(lj.substr(e, std::min<size_t>(d - e, 17))));
        if (d < lj.size() && lj[d] == ',') ++d;
        // The search continues past the digits and one comma, and always by at least one
        // character, so the loop ends.
        pos = std::max(d, pos + 1);
    }
    return value + std::to_string(highest + 1);
}

}  // namespace

// ------------------------------------------------------------------ workbook

struct SheetEntry {
    std::string name;
    std::string target;
    bool chartsheet = false;
};

// Holds everything open() learns about the package; sheet() later reads its parts through pkg.
struct Workbook::Impl {
    std::unique_ptr<Package> pkg;
    bool date1904 = false;
    std::vector<SheetEntry> sheets;
    // Shared with every Sheet built from this workbook, so the strings stay alive for as long as
    // any sheet holds them.
    std::shared_ptr<std::vector<std::string>> shared_strings = std::make_shared<std::vector<std::string>>();
    // Indexed by a cell's s attribute and filled by read_styles in cellXfs order; an index past
    // the end means no date.
    std::vector<uint8_t> date_style;      // per cell style index: a date format
    std::vector<uint8_t> duration_style;  // per cell style index: a duration format
};

// names_ copies the titles after unique_title has made them distinct.
Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    for (const auto& s : impl_->sheets) names_.push_back(s.name);
}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

bool Workbook::date1904() const { return impl_->date1904; }
const std::vector<std::string>& Workbook::shared_strings() const { return *impl_->shared_strings; }

namespace {

// Built-in ids 14 to 22 and 45 to 47 count as date formats; custom formats are checked with
// is_date_format instead.
bool builtin_is_date(long id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

void read_styles(Package& pkg, Workbook::Impl& wb);

}  // namespace

// Steps run in a fixed order: content types, shared strings, workbook part, its relationships,
// then styles. The shared strings must be complete before any sheet reads "s" cells, since those
// are bounds-checked against them.
Workbook Workbook::open(const std::string& path, const Limits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->pkg = std::make_unique<Package>(path, limits);
    Package& pkg = *impl->pkg;

    if (!pkg.has("[Content_Types].xml"))
        throw XlsxError("'" + path + "' is not an XLSX workbook: it has no part '[Content_Types].xml'");
    std::string workbook_part, strings_part;
    {
        auto ct = parse_xml(pkg, "[Content_Types].xml");
        pugi::xml_node types = ct->document_element();
        // Each workbook type is tried across all Overrides in kWorkbookTypes order, so a
        // macro-enabled template override wins over a plain sheet override even when it is listed
        // later.
        for (const char* wanted : kWorkbookTypes) {
            for (pugi::xml_node o = types.first_child(); o && workbook_part.empty(); o = o.next_sibling()) {
                if (local_name(o.name()) == "Override" && std::strcmp(o.attribute("ContentType").value(), wanted) == 0) {
                    std::string pn = o.attribute("PartName").value();
                    // PartName is package-absolute, as in "/xl/workbook.xml"; dropping the first
                    // character gives the zip entry name.
                    workbook_part = pn.empty() ? pn : pn.substr(1);
                }
            }
            if (!workbook_part.empty()) break;
        }
        // A Default entry with a workbook content type falls back to the fixed name
        // xl/workbook.xml.
        if (workbook_part.empty()) {
            for (pugi::xml_node d = types.first_child(); d && workbook_part.empty(); d = d.next_sibling()) {
                if (local_name(d.name()) != "Default") continue;
                for (const char* wanted : kWorkbookTypes)
                    if (std::strcmp(d.attribute("ContentType").value(), wanted) == 0) workbook_part = "xl/workbook.xml";
            }
        }
        if (workbook_part.empty()) throw XlsxError("'" + path + "' is not an XLSX workbook: it contains no workbook part");
        // Only the first shared strings override is used.
        for (pugi::xml_node o = types.first_child(); o; o = o.next_sibling()) {
            if (local_name(o.name()) == "Override" &&
                std::strcmp(o.attribute("ContentType").value(), kSharedStringsType) == 0) {
                std::string pn = o.attribute("PartName").value();
                strings_part = pn.empty() ? pn : pn.substr(1);
                break;
            }
        }
    }

    if (!strings_part.empty()) {
        // Read as a stream: a workbook may hold millions of strings.
        auto input = pkg.open_part(strings_part);
        XmlStream x([&](char* buf, size_t len) { return input->read(buf, len); }, strings_part);
        auto& out = *impl->shared_strings;
        bool root = false;
        // Only <si> elements directly under the root, in the main namespace or in none, add
        // strings; their position gives the index that "s" cells name.
        while (x.next()) {
            if (x.kind() != XmlStream::Kind::Start) continue;
            if (!root) {
                root = true;
                continue;
            }
            if (x.depth() != 1 || x.local_name() != "si" || !(is_main_ns(x.namespace_uri()) || x.namespace_uri().empty()))
                continue;
            std::string text = stream_rich_text(x, 1);
            // The common reader drops every "x005F_" (the escape of a literal "_x....").
            for (size_t p; (p = text.find("x005F_")) != std::string::npos;) text.erase(p, 6);
            out.push_back(std::move(text));
        }
    }

    std::vector<std::pair<std::string, std::string>> listed;  // name, relationship id
    {
        auto x = parse_xml(pkg, workbook_part);
        pugi::xml_node wb = x->document_element();
        // The relationships prefix is looked up once on the workbook root; when it is not bound,
        // attr_ending accepts any attribute ending in ":id".
        Ns rel = Ns::find(wb, kRelNs, kRelNsStrict);
        for (pugi::xml_node c = wb.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            std::string_view ln = local_name(c.name());
            if (ln == "workbookPr") {
                pugi::xml_attribute a = c.attribute("date1904");
                if (a) {
                    std::string_view v = a.value();
                    // Any value other than "", "false", "f" or "0" selects the 1904 date system,
                    // for example "true" or "1".
                    impl->date1904 = !(v.empty() || v == "false" || v == "f" || v == "0");
                }
            } else if (ln == "sheets") {
                for (pugi::xml_node s = c.first_child(); s; s = s.next_sibling()) {
                    if (s.type() != pugi::node_element || local_name(s.name()) != "sheet") continue;
                    const char* id = attr_ending(s, rel.bound ? rel.prefix : std::string());
                    if (!id || !*id) continue;  // a sheet entry without a part: nothing to read
                    listed.emplace_back(s.attribute("name").value(), id);
                }
            }
        }
    }

    // A workbook that lists no sheets needs no relationships part.
    if (!listed.empty()) {
        std::string rels_path = rels_path_of(workbook_part);
        if (!pkg.has(rels_path)) throw XlsxError("the workbook has no part '" + rels_path + "'");
        auto rels = read_rels(pkg, rels_path);
        std::vector<std::string> names;
        for (auto& [name, id] : listed) {
            auto it = rels.find(id);
            if (it == rels.end())
                throw XlsxError("sheet '" + name + "' names relationship '" + id + "', which the workbook does not hold");
            const Rel& r = it->second;
            SheetEntry e;
            // A sheet is taken as a chartsheet when its relationship type contains "chartsheet"
            // anywhere.
            e.chartsheet = r.type.find("chartsheet") != std::string::npos;
            e.target = r.target;
            if (!pkg.has(e.target)) throw XlsxError("the workbook has no part '" + e.target + "' for sheet '" + name + "'");
            // An untitled chartsheet is an error, while an untitled worksheet becomes "Sheet", or
            // "Sheet1" and so on when that title is taken.
            if (name.empty() && e.chartsheet) throw XlsxError("Title must have at least one character");
            // names holds only the titles accepted so far, so duplicate titles get their suffixes
            // in listing order.
            e.name = unique_title(names, name.empty() ? std::string("Sheet") : name);
            names.push_back(e.name);
            impl->sheets.push_back(std::move(e));
        }
    }

    // Without xl/styles.xml both style vectors stay empty, and no number is read as a date.
    read_styles(pkg, *impl);
    return Workbook(std::move(impl));
}

namespace {

// Scans only the root's direct children. numFmt ids map to their format codes, and each cellXfs xf
// adds one entry in order, so a cell's style index k refers to the kth xf.
void read_styles(Package& pkg, Workbook::Impl& wb) {
    if (!pkg.has("xl/styles.xml")) return;
    auto x = parse_xml(pkg, "xl/styles.xml");
    pugi::xml_node root = x->document_element();
    std::map<long, std::string> custom;
    std::vector<long> xf_formats;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string_view ln = local_name(c.name());
        if (ln == "numFmts") {
            // A repeated numFmtId overwrites the earlier format code.
            for (pugi::xml_node f = c.first_child(); f; f = f.next_sibling())
                if (f.type() == pugi::node_element && local_name(f.name()) == "numFmt")
                    custom[f.attribute("numFmtId").as_int(0)] = f.attribute("formatCode").value();
        } else if (ln == "cellXfs") {
            // An xf without numFmtId reads as 0, which builtin_is_date does not treat as a date.
            for (pugi::xml_node f = c.first_child(); f; f = f.next_sibling())
                if (f.type() == pugi::node_element && local_name(f.name()) == "xf")
                    xf_formats.push_back(f.attribute("numFmtId").as_int(0));
        }
    }
    for (long id : xf_formats) {
        bool date, duration;
        auto it = custom.find(id);
        // A custom code takes precedence over the built-in meaning of the same id.
        if (it != custom.end()) {
            date = is_date_format(it->second);
            duration = is_duration_format(it->second);
        } else {
            date = builtin_is_date(id);
            // Among built-in ids only 46 is a duration; it also lies in builtin_is_date's range,
            // so date is true, which is what sends such cells to date_value.
            duration = id == 46;
        }
        wb.date_style.push_back(date);
        wb.duration_style.push_back(duration);
    }
}

}  // namespace

// ------------------------------------------------------------------ sheets

struct SheetParser {
    // Turns one sheet part into the cells, merged ranges and side tables of sheet; wb supplies the
    // shared strings, the per-style date flags and the 1904 flag.
    Sheet& sheet;
    const Workbook::Impl& wb;
    std::string name;
    std::string tmp;

    // Every failure carries the sheet's title.
    [[noreturn]] void fail(const std::string& what) const { throw XlsxError("sheet '" + name + "': " + what); }

    // Cells refer to strings and datetimes by their index in the sheet's side tables; each adder
    // returns the new index.
    uint32_t add_string(std::string s) {
        sheet.strings_.push_back(std::move(s));
        return uint32_t(sheet.strings_.size() - 1);
    }
    uint32_t add_datetime(const DateTime& d) {
        sheet.datetimes_.push_back(d);
        return uint32_t(sheet.datetimes_.size() - 1);
    }

    // A number under a date or duration style; "#VALUE!" when the host cannot hold it.
    CellValue date_value(bool integer, int64_t iv, double fv, bool duration) {
        CellValue v;
        if (duration) {
            Duration d;
            // An integer is passed both as a double and as its exact int64, so the converter can
            // use whichever form it needs.
            if (serial_to_duration(integer ? double(iv) : fv, integer, iv, d)) {
                sheet.durations_.push_back(d);
                v.kind = CellValue::Kind::Duration;
                v.index = uint32_t(sheet.durations_.size() - 1);
                return v;
            }
        } else {
            DateTime dt;
            SerialKind k;
            if (serial_to_datetime(integer ? double(iv) : fv, integer, wb.date1904, dt, k)) {
                // A serial that the converter reports as a time alone becomes a Time cell.
                v.kind = k == SerialKind::Time ? CellValue::Kind::Time : CellValue::Kind::DateTime;
                v.index = add_datetime(dt);
                return v;
            }
        }
        v.kind = CellValue::Kind::String;
        v.index = add_string("#VALUE!");
        return v;
    }

    CellValue iso_value(std::string_view s, const std::string& where);

    // What one <c> element holds, as read from the stream.
    struct CellXml {
        bool has_type = false, has_v = false, has_is = false;
        std::string type, style, v, inline_text;
    };

    CellValue cell_value(const CellXml& c, const std::string& where) {
        CellValue v;
        // A cell without a t attribute is numeric.
        std::string_view type = c.has_type ? std::string_view(c.type) : std::string_view("n");
        // For inlineStr only <is> counts: a <v> is ignored, and a cell without <is> stays empty.
        if (type == "inlineStr") {
            if (c.has_is) {
                v.kind = CellValue::Kind::String;
                v.index = add_string(c.inline_text);
            }
            return v;
        }
        // A cell whose <v> held no text is empty whatever its type.
        if (!c.has_v) return v;
        const std::string& text = c.v;
        if (type == "n") {
            // Any '.', 'e' or 'E' makes the text a float, so "1e3" becomes the float 1000 while
            // "1000" stays an integer.
            bool is_float = text.find_first_of(".eE") != std::string::npos;
            int64_t iv = 0;
            double fv = 0;
            std::string big;
            if (is_float) {
                if (!parse_host_float(text, fv)) fail("cell " + where + " holds '" + text + "', which is not a number");
            } else if (!parse_host_int(text, iv, &big)) {
                fail("cell " + where + " holds '" + text + "', which is not a number");
            }
            size_t style = 0;
            // strtoul gives 0 for a non-numeric s, so such a cell uses the first style.
            if (!c.style.empty()) style = size_t(std::strtoul(c.style.c_str(), nullptr, 10));
            // A style index past the cellXfs list is not a date.
            bool date = style < wb.date_style.size() && wb.date_style[style];
            if (date) {
                // A big integer under a date style cannot be read as a serial, so the cell becomes
                // "#VALUE!".
                if (!is_float && !big.empty()) {
                    v.kind = CellValue::Kind::String;
                    v.index = add_string("#VALUE!");
                    return v;
                }
                return date_value(!is_float, iv, fv, wb.duration_style[style]);
            }
            if (is_float) {
                v.kind = CellValue::Kind::Float;
                v.f = fv;
            } else if (!big.empty()) {
                v.kind = CellValue::Kind::BigInt;
                v.index = add_string(std::move(big));
            } else {
                v.kind = CellValue::Kind::Int;
                v.i = iv;
            }
            return v;
        }
        if (type == "s") {
            int64_t idx = 0;
            if (!parse_host_int(text, idx, nullptr))
                fail("cell " + where + " names shared string '" + text + "', which is not a number");
            // A negative index counts from the end: with 10 strings, "-1" names string 9, and
            // "-11" still fails.
            if (idx < 0) idx += int64_t(wb.shared_strings->size());  // the host's negative index
            if (idx < 0 || uint64_t(idx) >= wb.shared_strings->size())
                fail("cell " + where + " names shared string " + text + ", but the workbook holds " +
                     std::to_string(wb.shared_strings->size()));
            v.kind = CellValue::Kind::SharedString;
            v.index = uint32_t(idx);
            return v;
        }
        if (type == "b") {
            int64_t b = 0;
            std::string big;
            if (!parse_host_int(text, b, &big)) fail("cell " + where + " holds '" + text + "', which is not a boolean");
            v.kind = CellValue::Kind::Bool;
            // Any non-zero value, including one too large for int64, is true; "0" is false.
            v.i = (b != 0 || !big.empty()) ? 1 : 0;
            return v;
        }
        // t="d" holds ISO 8601 text.
        if (type == "d") return iso_value(text, where);
        // "str" (formula text results), "e" (errors) and any other type: the stored text.
        v.kind = CellValue::Kind::String;
        v.index = add_string(text);
        return v;
    }

    void parse(const std::string& part, Package& pkg, const Limits& limits);
    void collect_comment_cells(const std::unordered_map<std::string, Rel>& rels, Package& pkg,
                               std::vector<Sheet::Range>& extra);
    struct Link {
        Sheet::Range range;
        bool is_range;
        std::string value;  // the link's target, else its location
    };
    void apply_links(const std::vector<Link>& links);
    bool is_merged(uint32_t r, uint32_t c, const Sheet::Range** first) const;
};

// A date, date-time or time goes to the sheet's datetimes table, and a duration goes to
// durations_; invalid text fails the sheet.
CellValue SheetParser::iso_value(std::string_view s, const std::string& where) {
    CellValue v;
    DateTime dt;
    Duration d;
    switch (parse_iso8601(s, dt, d)) {
        case IsoKind::DateTime: v.kind = CellValue::Kind::DateTime; break;
        case IsoKind::Date: v.kind = CellValue::Kind::Date; break;
        case IsoKind::Time: v.kind = CellValue::Kind::Time; break;
        case IsoKind::Duration:
            sheet.durations_.push_back(d);
            v.kind = CellValue::Kind::Duration;
            v.index = uint32_t(sheet.durations_.size() - 1);
            return v;
        // fail is [[noreturn]], so this case needs no break.
        case IsoKind::Invalid: fail("cell " + where + " holds an invalid date '" + std::string(s) + "'");
    }
    v.index = add_datetime(dt);
    return v;
}

void SheetParser::collect_comment_cells(const std::unordered_map<std::string, Rel>& rels, Package& pkg,
                                        std::vector<Sheet::Range>& extra) {
    // In relationship order is not needed: comments only add cells.
    for (auto& [id, rel] : rels) {
        // Only internal comment relationships whose part exists are read; a comment ref that does
        // not parse is skipped, and the rest only widen the sheet's extent.
        if (rel.type != kCommentsType || rel.external || !pkg.has(rel.target)) continue;
        auto x = parse_xml(pkg, rel.target);
        for (pugi::xml_node l = x->document_element().first_child(); l; l = l.next_sibling()) {
            if (l.type() != pugi::node_element || local_name(l.name()) != "commentList") continue;
            for (pugi::xml_node c = l.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element || local_name(c.name()) != "comment") continue;
                Sheet::Range r;
                if (parse_range(c.attribute("ref").value(), r)) extra.push_back(r);
            }
        }
    }
}

// Returns true when (r, c) lies inside some merged range but is not that range's top-left cell,
// and sets *first to the first covering range in stored order even when the cell starts it. With
// A1:B2 merged, B1 gives true and A1 gives false, both with *first pointing to A1:B2.
bool SheetParser::is_merged(uint32_t r, uint32_t c, const Sheet::Range** first) const {
    bool merged = false;
    *first = nullptr;
    for (const auto& g : sheet.merged_) {
        if (r < g.min_row || r > g.max_row || c < g.min_col || c > g.max_col) continue;
        if (!*first) *first = &g;
        if (!(r == g.min_row && c == g.min_col)) merged = true;
    }
    return merged;
}

void SheetParser::apply_links(const std::vector<Link>& links) {
    auto& cells = sheet.cells_;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> added;  // position -> string index
    // Binary-searches cells, which must already be sorted by row and column; an existing empty
    // cell takes the link text, and a cell with a value keeps it. New positions wait in added, so
    // cells keeps its order during the loop and the first link for a position wins.
    auto set_if_empty = [&](uint32_t r, uint32_t c, const std::string& value) {
        auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(r, c),
                                   [](const Sheet::StoredCell& a, const std::pair<uint32_t, uint32_t>& p) {
                                       return a.row != p.first ? a.row < p.first : a.col < p.second;
                                   });
        if (it != cells.end() && it->row == r && it->col == c) {
            if (it->value.is_none()) {
                it->value.kind = CellValue::Kind::String;
                it->value.index = add_string(value);
            }
            return;
        }
        // A later link on the same new position leaves the first one's text.
        if (!added.count({r, c})) added[{r, c}] = add_string(value);
    };
    uint64_t work = 0;
    for (const Link& link : links) {
        const Sheet::Range& g = link.range;
        const Sheet::Range* first;
        if (link.is_range) {
            // is_merged scans every merged range for each cell, so each cell costs 1 +
            // merged_.size(): a 100 by 100 link range with 4 merges adds 50000.
            work += uint64_t(g.max_row - g.min_row + 1) * (g.max_col - g.min_col + 1) * (1 + sheet.merged_.size());
            if (work > sheet.merge_work_limit_) fail("its hyperlinks cover too many cells");
            for (uint32_t r = g.min_row; r <= g.max_row; ++r)
                for (uint32_t c = g.min_col; c <= g.max_col; ++c)
                    if (!is_merged(r, c, &first)) set_if_empty(r, c, link.value);
        } else if (is_merged(g.min_row, g.min_col, &first)) {
            // A link on a merged cell belongs to the top-left cell of its range.
            const Sheet::Range* again;
            // The top-left cell is filled only when it is not itself hidden inside another range.
            if (!is_merged(first->min_row, first->min_col, &again)) set_if_empty(first->min_row, first->min_col, link.value);
        } else {
            set_if_empty(g.min_row, g.min_col, link.value);
        }
    }
    if (added.empty()) return;
    for (auto& [pos, idx] : added) {
        Sheet::StoredCell sc{pos.first, pos.second, CellValue()};
        sc.value.kind = CellValue::Kind::String;
        sc.value.index = idx;
        cells.push_back(sc);
    }
    // New cells were appended at the end, so the vector is sorted again; positions in added are
    // unique and absent from cells, so no duplicates arise.
    std::sort(cells.begin(), cells.end(), [](const Sheet::StoredCell& a, const Sheet::StoredCell& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
}

void SheetParser::parse(const std::string& part, Package& pkg, const Limits& limits) {
    // Stored on the sheet so that apply_links checks its own work against the same budget.
    sheet.merge_work_limit_ = limits.max_merge_work;
    // The sheet part is read as a stream: a large sheet never sits in memory as text or as a tree,
    // only as its stored cells.
    auto input = pkg.open_part(part);
    XmlStream x([&](char* buf, size_t len) { return input->read(buf, len); }, part);
    // Reads past everything before the root's start tag.
    while (x.next() && x.kind() != XmlStream::Kind::Start) {
    }
    if (x.kind() != XmlStream::Kind::Start) throw XlsxError("part '" + part + "' holds no XML element");
    // The root counts as SpreadsheetML when it is in the main namespace or declares that namespace
    // under any prefix.
    bool bound = is_main_ns(x.namespace_uri());
    x.for_each_attribute([&](std::string_view, std::string_view, std::string_view qname, std::string_view value) {
        if (qname.substr(0, 5) == "xmlns" && is_main_ns(value)) bound = true;
    });
    if (!bound) return;  // not a SpreadsheetML part: no cells to read

    std::vector<Sheet::Range> extra;  // cells that exist without a value (hyperlinks, comments)
    std::vector<Link> links;
    std::unordered_map<std::string, Rel> rels;
    // The relationships part is optional; without it, hyperlinks can use only their location and
    // no comments are read.
    if (std::string rels_path = rels_path_of(part); pkg.has(rels_path)) rels = read_rels(pkg, rels_path);
    // The reserve below is capped at 1 << 20 cells, which a declared part of 64 MiB already
    // reaches.
    auto& cells = sheet.cells_;
    // A stored cell takes some 30 to 60 bytes of XML; the declared size is only a hint.
    cells.reserve(size_t(std::min<uint64_t>(input->declared_size() / 64, uint64_t(1) << 20)));
    // sorted stays true only while cells arrive in strictly increasing position; otherwise a sort
    // and a merge of duplicates follow the loop.
    bool sorted = true;
    uint32_t row_counter = 0, col_counter = 0;
    std::string where, attr;
    CellXml cell;
    enum class In { Other, SheetData, MergeCells, Hyperlinks } in = In::Other;
    while (x.next()) {
        const int depth = x.depth();
        if (x.kind() == XmlStream::Kind::End) {
            // Leaving any top-level element resets the section.
            if (depth == 1) in = In::Other;
            continue;
        }
        if (x.kind() != XmlStream::Kind::Start) continue;
        if (depth == 1) {
            in = In::Other;
            // An empty top-level element has nothing inside to read.
            if (x.empty_element()) continue;
            if (is_main_ns(x.namespace_uri())) {
                std::string_view n = x.local_name();
                if (n == "sheetData") in = In::SheetData;
                else if (n == "mergeCells") in = In::MergeCells;
                else if (n == "hyperlinks") in = In::Hyperlinks;
            }
            continue;
        }
        if (in == In::SheetData && depth == 2 && x.local_name() == "row" && is_main_ns(x.namespace_uri())) {
            if (x.attribute("r", attr)) {
                int64_t n = 0;
                double f = 0;
                // Row numbers such as "5" or "5.0" are accepted, while "5.5" or "abc" fails.
                if (parse_host_int(attr, n, nullptr)) {
                } else if (parse_host_float(attr, f) && f == std::floor(f) && std::fabs(f) < 1e18) {
                    n = int64_t(f);
                } else {
                    fail(attr + " is not a valid row number");
                }
                if (n < 1 || n > kMaxRow) fail("row number " + std::to_string(n) + " is out of range");
                row_counter = uint32_t(n);
            } else {
                // A row without r takes the number after the previous row's.
                ++row_counter;
                if (row_counter > kMaxRow) fail("more than " + std::to_string(kMaxRow) + " rows");
            }
            // The column count restarts with each row, so cells without r count from column 1.
            col_counter = 0;
        } else if (in == In::SheetData && depth == 3 && x.local_name() == "c" && is_main_ns(x.namespace_uri())) {
            uint32_t rr, cc;
            if (x.attribute("r", attr) && !attr.empty()) {
                // A later cell without r continues from this cell's column.
                if (!parse_cell_ref(attr, rr, cc) || cc > kMaxCol) fail("invalid cell reference '" + attr + "'");
                col_counter = cc;
                where = attr;
            } else {
                if (++col_counter > kMaxCol) fail("row " + std::to_string(row_counter) + " has too many cells");
                rr = row_counter;
                cc = col_counter;
                where = "R" + std::to_string(rr) + "C" + std::to_string(cc);
            }
            // Row 0 can reach this point when no row has set row_counter, and it is rejected.
            if (rr == 0) fail("cell " + where + " lies before the first row");
            // cell is reused from one <c> to the next, so every field that cell_value reads is
            // reset or assigned here.
            cell.has_type = x.attribute("t", cell.type);
            if (!x.attribute("s", cell.style)) cell.style.clear();
            cell.has_v = cell.has_is = false;
            bool seen_v = false;
            if (!x.empty_element()) {
                while (x.next()) {
                    const int d = x.depth();
                    if (x.kind() == XmlStream::Kind::End && d == depth) break;
                    if (x.kind() != XmlStream::Kind::Start || d != depth + 1 || !is_main_ns(x.namespace_uri())) continue;
                    if (x.local_name() == "v" && !seen_v) {
                        // The first <v> decides, whether or not it holds text.
                        seen_v = true;
                        // An empty first <v> leaves has_v false, so the cell stays empty even when
                        // a later <v> holds text.
                        cell.has_v = stream_element_text(x, d, cell.v);
                    } else if (x.local_name() == "is" && !cell.has_is) {
                        cell.has_is = true;
                        cell.inline_text = stream_rich_text(x, d);
                    }
                }
            }
            CellValue v = cell_value(cell, where);
            if (!cells.empty()) {
                const auto& last = cells.back();
                // A cell at or before the previous position, including the same position again,
                // marks the list unsorted.
                if (rr < last.row || (rr == last.row && cc <= last.col)) sorted = false;
            }
            cells.push_back(Sheet::StoredCell{rr, cc, v});
        } else if (in == In::MergeCells && depth == 2 && x.local_name() == "mergeCell") {
            Sheet::Range r;
            if (!x.attribute("ref", attr)) attr.clear();
            // A reversed range such as "B2:A1" is rejected rather than reordered.
            if (!parse_range(attr, r)) fail("invalid merged range '" + attr + "'");
            if (r.min_row > r.max_row || r.min_col > r.max_col) fail("invalid merged range '" + attr + "'");
            sheet.merged_.push_back(r);
        } else if (in == In::Hyperlinks && depth == 2 && x.local_name() == "hyperlink") {
            Sheet::Range r;
            if (!x.attribute("ref", attr)) attr.clear();
            // Hyperlinks with unreadable or reversed refs are skipped, not treated as errors; a
            // ref with a colon, even "A1:A1", counts as a range.
            if (!parse_range(attr, r) || r.min_row > r.max_row || r.min_col > r.max_col) continue;
            extra.push_back(r);
            // A cell that holds no value shows the link's target (or location) as its value.
            Link link{r, attr.find(':') != std::string::npos, {}};
            std::string id, any_id;
            x.for_each_attribute([&](std::string_view local, std::string_view uri, std::string_view qname,
                                     std::string_view value) {
                // Only prefixed id attributes that are not namespace declarations count; one in
                // the relationships namespace is preferred, otherwise the first other one is used.
                if (local != "id" || qname.find(':') == std::string_view::npos || qname.substr(0, 6) == "xmlns:") return;
                if (uri == kRelNs || uri == kRelNsStrict) id = value;
                else if (any_id.empty()) any_id = value;
            });
            if (id.empty()) id = any_id;
            if (!id.empty()) {
                auto it = rels.find(id);
                if (it != rels.end()) link.value = it->second.target;
            }
            // The location is used only when no relationship target was found.
            if (link.value.empty() && x.attribute("location", attr)) link.value = attr;
            if (!link.value.empty()) links.push_back(std::move(link));
        }
    }
    collect_comment_cells(rels, pkg, extra);

    if (!sorted) {
        // The last cell stored at a position wins, as in the host's dict of cells.
        std::stable_sort(cells.begin(), cells.end(), [](const Sheet::StoredCell& a, const Sheet::StoredCell& b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
        // After the stable sort, equal positions keep their stream order, so overwriting the kept
        // cell leaves the last one: A1=1 followed by A1=2 leaves A1=2.
        size_t w = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (w > 0 && cells[w - 1].row == cells[i].row && cells[w - 1].col == cells[i].col) cells[w - 1] = cells[i];
            else cells[w++] = cells[i];
        }
        cells.resize(w);
    }
    // Links are applied only after duplicates are merged, because set_if_empty binary-searches the
    // sorted cells.
    if (!links.empty()) apply_links(links);

    // The extent is the highest row and column among the cells, merged ranges and extra ranges; a
    // sheet with none of these keeps max_row 0.
    uint32_t max_row = 0, max_col = 0;
    for (const auto& c : cells) {
        max_row = std::max(max_row, c.row);
        max_col = std::max(max_col, c.col);
    }
    uint64_t merge_work = 0;
    for (const auto& r : sheet.merged_) {
        max_row = std::max(max_row, r.max_row);
        max_col = std::max(max_col, r.max_col);
        // Overlapping merged ranges each count their full area.
        merge_work += uint64_t(r.max_row - r.min_row + 1) * (r.max_col - r.min_col + 1);
    }
    for (const auto& r : extra) {
        max_row = std::max(max_row, r.max_row);
        max_col = std::max(max_col, r.max_col);
    }
    // With max_row 1000 and max_col 50, the sheet counts as 50000 cells against max_sheet_cells.
    if (max_row && uint64_t(max_row) * max_col > limits.max_sheet_cells)
        fail("the sheet spans " + std::to_string(max_row) + " rows by " + std::to_string(max_col) +
             " columns, more than the reader's limit of " + std::to_string(limits.max_sheet_cells) + " cells");
    if (merge_work > limits.max_merge_work)
        fail("its merged ranges cover " + std::to_string(merge_work) + " cells, more than the reader's limit of " +
             std::to_string(limits.max_merge_work));
    sheet.max_row_ = max_row;
    sheet.max_col_ = max_col;
}

// Each call parses the sheet part again from the package; nothing is cached between calls.
Sheet Workbook::sheet(size_t i) const {
    if (i >= impl_->sheets.size()) throw std::out_of_range("sheet index out of range");
    const SheetEntry& e = impl_->sheets[i];
    Sheet s;
    s.name_ = e.name;
    s.chartsheet_ = e.chartsheet;
    s.shared_strings_ = impl_->shared_strings;
    // A chartsheet comes back with its title, flag and shared strings but no cells.
    if (e.chartsheet) return s;
    SheetParser p{s, *impl_, e.name, {}};
    p.parse(e.target, *impl_->pkg, impl_->pkg->limits());
    return s;
}

// ------------------------------------------------------------------ rows

void Sheet::for_each_row(const std::function<void(uint32_t, const std::vector<CellValue>&)>& f) const {
    // An empty sheet never calls f.
    if (max_row_ == 0) return;
    const uint32_t ncol = max_col_;
    // One vector is reused for every row, so f's reference to it is valid only during that call.
    std::vector<CellValue> row(ncol);

    // Merged ranges, swept row by row. For each column of the current row: the first range (in
    // stored order) that covers it, and how many covering ranges do not start there.
    const size_t nr = merged_.size();
    // by_start orders range indices by first row, and the stable sort keeps equal rows in stored
    // order; ranges join active as the sweep reaches their first row.
    std::vector<uint32_t> by_start(nr);
    for (uint32_t k = 0; k < nr; ++k) by_start[k] = k;
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&](uint32_t a, uint32_t b) { return merged_[a].min_row < merged_[b].min_row; });
    std::vector<uint32_t> active;
    std::vector<uint32_t> owner, not_top_left;
    std::vector<CellValue> tl_value(nr);
    std::vector<uint8_t> tl_merged(nr, 0);
    if (nr) {
        // Indexed by 1-based column, hence ncol + 1 slots.
        owner.assign(ncol + 1, UINT32_MAX);
        not_top_left.assign(ncol + 1, 0);
    }
    size_t next_start = 0;
    size_t ci = 0;

    for (uint32_t r = 1; r <= max_row_; ++r) {
        std::fill(row.begin(), row.end(), CellValue());
        while (ci < cells_.size() && cells_[ci].row < r) ++ci;
        // cells_ is sorted by row and column, so one forward pass of ci serves every row; col is
        // 1-based.
        while (ci < cells_.size() && cells_[ci].row == r) {
            row[cells_[ci].col - 1] = cells_[ci].value;
            ++ci;
        }
        if (nr) {
            size_t first_new = active.size();
            // Ranges that ended above this row leave active.
            active.erase(std::remove_if(active.begin(), active.end(), [&](uint32_t k) { return merged_[k].max_row < r; }),
                         active.end());
            // Ranges that start on this row are appended after this point, and first_new marks
            // where they begin.
            first_new = active.size();
            while (next_start < nr && merged_[by_start[next_start]].min_row == r) active.push_back(by_start[next_start++]);
            if (!active.empty()) {
                // Only the columns under active ranges are cleared, so the reset costs their width
                // rather than the whole row.
                for (uint32_t k : active)
                    for (uint32_t c = merged_[k].min_col; c <= merged_[k].max_col; ++c) {
                        owner[c] = UINT32_MAX;
                        not_top_left[c] = 0;
                    }
                for (uint32_t k : active) {
                    const Range& g = merged_[k];
                    for (uint32_t c = g.min_col; c <= g.max_col; ++c) {
                        // The lowest index wins, the same first range in stored order that
                        // is_merged picks.
                        owner[c] = std::min(owner[c], k);
                        if (!(r == g.min_row && c == g.min_col)) ++not_top_left[c];
                    }
                }
                // A range records its top-left value on its first row, before any overwrite;
                // tl_merged records whether that top-left cell is itself hidden by another range.
                for (size_t a = first_new; a < active.size(); ++a) {
                    uint32_t k = active[a];
                    tl_value[k] = row[merged_[k].min_col - 1];
                    tl_merged[k] = not_top_left[merged_[k].min_col] > 0;
                }
                for (uint32_t k : active) {
                    const Range& g = merged_[k];
                    for (uint32_t c = g.min_col; c <= g.max_col; ++c) {
                        if (not_top_left[c] == 0) continue;
                        uint32_t o = owner[c];
                        // Each hidden cell takes the top-left value of the range that owns its
                        // column, or nothing when that top-left is itself hidden: with A1:B2
                        // merged and A1=5, cells B1, A2 and B2 all show 5.
                        row[c - 1] = tl_merged[o] ? CellValue() : tl_value[o];
                    }
                }
            }
        }
        // f is called for every row from 1 to max_row_, including rows that hold no cells.
        f(r, row);
    }
}

}  // namespace orvant::xlsx
