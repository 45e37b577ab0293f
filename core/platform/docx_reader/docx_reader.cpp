#include "platform/docx_reader/docx_reader.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unordered_map>

#include "host/host_rules.h"
#include "platform/zip_package/zip_package.h"

namespace orvant::docx {

namespace {

// Elements nested deeper than this are refused: the walks below recurse.
constexpr size_t kMaxDepth = 512;
// Upper bound for grid spans and grid before/after counts read from the file.
constexpr int kMaxSpan = 1000;

// ---------------------------------------------------------------------------------------------
// The zip package, and the package reader's failures in this reader's words

std::string error_text(const zip_package::Error& e, const std::string& where) {
    using Kind = zip_package::Error::Kind;
    const std::string part = "part " + e.part;
    switch (e.kind) {
        case Kind::NotZip: return where + " is not a DOCX package: it is not a zip archive";
        case Kind::Damaged:
            if (e.number == ZIP_ER_INCONS) return where + " is not a DOCX package: it is not a zip archive";
            return where + " is not a readable zip archive: " + e.detail;
        case Kind::TooManyEntries:
            return "the package has " + std::to_string(e.number) + " parts, more than the limit of " +
                   std::to_string(e.limit);
        case Kind::MissingPart: return part + " is missing from the package";
        case Kind::CannotRead: return "cannot read " + part + ": " + e.detail;
        case Kind::CorruptPart: return part + " is corrupt: " + e.detail;
        case Kind::PartTooLarge: return part + " inflates beyond the limit of " + std::to_string(e.limit) + " bytes";
        case Kind::TotalTooLarge: return "the package inflates beyond the limit of " + std::to_string(e.limit) + " bytes";
        case Kind::RatioTooLarge:
            return part + " inflates to more than " + std::to_string(e.limit) + " times its compressed size";
        case Kind::NotWellFormed:
            return part + " is not well-formed XML: " + e.detail + " at offset " + std::to_string(e.number);
        case Kind::Dtd: return part + " declares a DTD, which a package part may not hold";
        case Kind::NoElement: return part + " holds no XML element";
        case Kind::TooDeep: return part + " nests elements too deeply";
    }
    return e.what();
}

class Package {
public:
    explicit Package(zip_package::Package zip) : zip_(std::move(zip)) {}

    bool has(const std::string& name) const { return zip_.has(name); }

    std::string read(const std::string& name) {
        try {
            return zip_.read(name);
        } catch (const zip_package::Error& e) {
            throw DocxError(error_text(e, ""));
        }
    }

private:
    zip_package::Package zip_;
};

zip_package::Limits limits_of(const ReadOptions& options) {
    zip_package::Limits limits;
    limits.max_part_size = options.max_part_size;
    limits.max_total_size = options.max_total_size;
    return limits;
}

// ---------------------------------------------------------------------------------------------
// XML parts

struct NsCanon {
    std::string_view uri;
    std::string_view prefix;
};
constexpr NsCanon kNamespaces[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
    {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
    {"urn:schemas-microsoft-com:vml", "v"},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
};

const std::string_view* canonical_prefix(std::string_view uri) {
    for (const auto& ns : kNamespaces)
        if (ns.uri == uri) return &ns.prefix;
    return nullptr;
}
bool is_canonical_name(std::string_view prefix) {
    for (const auto& ns : kNamespaces)
        if (ns.prefix == prefix) return true;
    return false;
}

struct Binding {
    size_t depth;
    std::string prefix;
    std::string canon;  // prefix the names get; "" for none
};

std::string_view prefix_of(std::string_view qname) {
    size_t c = qname.find(':');
    return c == std::string_view::npos ? std::string_view() : qname.substr(0, c);
}
std::string_view local_of(std::string_view qname) {
    size_t c = qname.find(':');
    return c == std::string_view::npos ? qname : qname.substr(c + 1);
}

// Rewrites element and attribute names to the fixed prefixes used below (w:, r:, a:, v:, mc:)
// whatever prefixes the producer declared, and refuses absurd nesting.
void normalise_names(pugi::xml_document& doc, const std::string& part) {
    std::vector<Binding> bindings;
    size_t renaming = 0;  // bindings whose prefix differs from what names must carry
    auto pop_from = [&](size_t depth) {
        while (!bindings.empty() && bindings.back().depth >= depth) {
            if (bindings.back().prefix != bindings.back().canon) --renaming;
            bindings.pop_back();
        }
    };
    auto lookup = [&](std::string_view prefix) -> const Binding* {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->prefix == prefix) return &*it;
        return nullptr;
    };
    pugi::xml_node n = doc.first_child();
    size_t depth = 1;
    while (n) {
        if (n.type() == pugi::node_element) {
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                std::string_view an = a.name();
                if (an.substr(0, 5) != "xmlns") continue;
                std::string prefix;
                if (an.size() == 5) prefix = "";
                else if (an[5] == ':') prefix = std::string(an.substr(6));
                else continue;
                const std::string_view* canon = canonical_prefix(a.value());
                Binding b{depth, prefix, prefix};
                if (canon) b.canon = std::string(*canon);
                else if (prefix.empty() || is_canonical_name(prefix)) b.canon = prefix.empty() ? "" : "?" + prefix;
                if (b.canon != b.prefix) ++renaming;
                bindings.push_back(std::move(b));
            }
            if (renaming) {
                std::string_view name = n.name();
                const Binding* b = lookup(prefix_of(name));
                if (b && b->canon != b->prefix) {
                    std::string local(local_of(name));
                    n.set_name((b->canon.empty() ? local : b->canon + ":" + local).c_str());
                }
                for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                    std::string_view an = a.name();
                    std::string_view p = prefix_of(an);
                    if (p.empty() || p == "xmlns") continue;
                    const Binding* ab = lookup(p);
                    if (ab && ab->canon != ab->prefix && !ab->canon.empty())
                        a.set_name((ab->canon + ":" + std::string(local_of(an))).c_str());
                }
            }
        }
        if (n.type() == pugi::node_element && n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        while (n && !n.next_sibling()) {
            pop_from(depth);
            n = n.parent();
            --depth;
            if (n.type() == pugi::node_document) n = pugi::xml_node();
        }
        if (n) {
            pop_from(depth);
            n = n.next_sibling();
        }
    }
}

using XmlPart = zip_package::XmlPart;

std::unique_ptr<XmlPart> parse_xml(std::string bytes, const std::string& part) {
    std::unique_ptr<XmlPart> doc;
    try {
        doc = zip_package::load_xml(std::move(bytes), part, kMaxDepth);
    } catch (const zip_package::Error& e) {
        throw DocxError(error_text(e, ""));
    }
    normalise_names(*doc, part);
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Relationships

struct Relationship {
    std::string type;
    std::string target;  // resolved part name for internal targets, as written for external ones
    bool external = false;
};
using Relationships = std::unordered_map<std::string, Relationship>;

std::string dir_of(const std::string& part) {
    size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string resolve_target(const std::string& base_dir, std::string_view target) {
    std::string decoded;
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size()) {
            int h = hex_value(target[i + 1]), l = hex_value(target[i + 2]);
            if (h >= 0 && l >= 0) {
                decoded.push_back(char(h * 16 + l));
                i += 2;
                continue;
            }
        }
        decoded.push_back(target[i]);
    }
    std::string path = !decoded.empty() && decoded[0] == '/' ? decoded.substr(1) : base_dir + decoded;
    std::vector<std::string> segs;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (size_t i = 0; i < segs.size(); ++i) out += (i ? "/" : "") + segs[i];
    return out;
}

std::string rels_name(const std::string& part) {
    size_t slash = part.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + file + ".rels";
}

Relationships read_relationships(Package& pkg, const std::string& part) {
    Relationships rels;
    std::string name = rels_name(part);
    if (!pkg.has(name)) return rels;
    auto doc = parse_xml(pkg.read(name), name);
    std::string base = dir_of(part);
    for (pugi::xml_node r : doc->document_element().children()) {
        if (r.type() != pugi::node_element || local_of(r.name()) != "Relationship") continue;
        Relationship rel;
        rel.type = r.attribute("Type").value();
        rel.external = std::string_view(r.attribute("TargetMode").value()) == "External";
        std::string_view target = r.attribute("Target").value();
        rel.target = rel.external ? std::string(target) : resolve_target(base, target);
        rels.emplace(r.attribute("Id").value(), std::move(rel));
    }
    return rels;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

const Relationship* find_by_type(const Relationships& rels, std::string_view type_tail) {
    // Several of one type: the lowest id, so the choice does not depend on hashing.
    const Relationship* found = nullptr;
    const std::string* found_id = nullptr;
    for (const auto& [id, rel] : rels)
        if (ends_with(rel.type, type_tail) && (!found || id < *found_id)) {
            found = &rel;
            found_id = &id;
        }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Styles

std::string ui_style_name(std::string name) {
    static const std::pair<std::string_view, std::string_view> kAliases[] = {
        {"caption", "Caption"},     {"footer", "Footer"},       {"header", "Header"},
        {"heading 1", "Heading 1"}, {"heading 2", "Heading 2"}, {"heading 3", "Heading 3"},
        {"heading 4", "Heading 4"}, {"heading 5", "Heading 5"}, {"heading 6", "Heading 6"},
        {"heading 7", "Heading 7"}, {"heading 8", "Heading 8"}, {"heading 9", "Heading 9"},
        {"title", "Title"},         {"subtitle", "Subtitle"},
    };
    for (const auto& [internal, ui] : kAliases)
        if (name == internal) return std::string(ui);
    return name;
}

bool on_off(std::string_view v) { return v == "1" || v == "true" || v == "on"; }

struct Styles {
    struct Style {
        bool paragraph = false;
        std::optional<std::string> name;
    };
    std::unordered_map<std::string, Style> by_id;
    std::optional<std::string> default_name;
    bool has_default = false;

    std::optional<std::string> paragraph_style(std::string_view id) const {
        if (!id.empty()) {
            auto it = by_id.find(std::string(id));
            if (it != by_id.end() && it->second.paragraph) return it->second.name;
        }
        return default_name;
    }
};

Styles read_styles(Package& pkg, const std::string& part) {
    Styles styles;
    if (part.empty() || !pkg.has(part)) return styles;
    auto doc = parse_xml(pkg.read(part), part);
    for (pugi::xml_node s : doc->document_element().children("w:style")) {
        Styles::Style st;
        st.paragraph = std::string_view(s.attribute("w:type").value()) == "paragraph";
        pugi::xml_node name = s.child("w:name");
        if (name && name.attribute("w:val")) st.name = ui_style_name(name.attribute("w:val").value());
        if (st.paragraph && on_off(s.attribute("w:default").value())) {
            styles.default_name = st.name;  // the last default wins
            styles.has_default = true;
        }
        styles.by_id.emplace(s.attribute("w:styleId").value(), std::move(st));
    }
    return styles;
}

// ---------------------------------------------------------------------------------------------
// Content

enum class NoteKind { Footnote, Endnote };

class Reader {
public:
    Reader(Package& pkg, const ReadOptions& options) : pkg_(pkg), options_(options) {}

    Document run() {
        std::string main = main_part();
        auto doc = parse_xml(pkg_.read(main), main);
        pugi::xml_node root = doc->document_element();
        if (std::string_view(root.name()) != "w:document")
            throw DocxError("part " + main + " is not a word-processing document (its root element is <" +
                            std::string(root.name()) + ">)");
        main_rels_ = read_relationships(pkg_, main);
        const Relationship* st = find_by_type(main_rels_, "/styles");
        styles_ = read_styles(pkg_, st && !st->external ? st->target : std::string());
        read_notes(NoteKind::Footnote);
        read_notes(NoteKind::Endnote);

        Part part{main, &main_rels_};
        part_ = &part;
        tables_in_part_ = 0;
        out_.sections.emplace_back();
        pugi::xml_node body = root.child("w:body");
        body_blocks(body, 0);
        // Blocks after the last section break without a final w:sectPr: the last section as it
        // stands. A section opened by the last break and left empty is dropped.
        if (out_.sections.size() > 1 && out_.sections.back().body.empty() && !final_sect_)
            out_.sections.pop_back();
        return std::move(out_);
    }

private:
    struct Part {
        std::string name;
        const Relationships* rels;
    };

    std::string main_part() {
        if (pkg_.has("_rels/.rels")) {
            Relationships rels = read_relationships(pkg_, "");
            const Relationship* main = find_by_type(rels, "/officeDocument");
            if (main && !main->external) {
                if (!pkg_.has(main->target))
                    throw DocxError("the main document part " + main->target + " is missing from the package");
                return main->target;
            }
        }
        if (pkg_.has("word/document.xml")) return "word/document.xml";
        throw DocxError("the package has no main document part (word/document.xml)");
    }

    // --- blocks

    void body_blocks(pugi::xml_node parent, size_t depth) {
        for (pugi::xml_node c : parent.children()) {
            std::string_view n = c.name();
            if (n == "w:p") {
                out_.sections.back().body.emplace_back(paragraph(c));
                if (pugi::xml_node sect = c.child("w:pPr").child("w:sectPr")) {
                    section_refs(sect, out_.sections.back());
                    out_.sections.emplace_back();
                }
            } else if (n == "w:tbl") {
                out_.sections.back().body.emplace_back(table(c, depth));
            } else if (n == "w:sdt") {
                body_blocks(c.child("w:sdtContent"), depth + 1);
            } else if (n == "w:customXml") {
                body_blocks(c, depth + 1);
            } else if (n == "w:sectPr" && parent.name() == std::string_view("w:body")) {
                section_refs(c, out_.sections.back());
                final_sect_ = true;
            }
        }
    }

    // Paragraphs and tables of a header, footer or note.
    void story_blocks(pugi::xml_node parent, std::vector<Block>& out, size_t depth) {
        for (pugi::xml_node c : parent.children()) {
            std::string_view n = c.name();
            if (n == "w:p") out.emplace_back(paragraph(c));
            else if (n == "w:tbl") out.emplace_back(table(c, depth));
            else if (n == "w:sdt") story_blocks(c.child("w:sdtContent"), out, depth + 1);
            else if (n == "w:customXml") story_blocks(c, out, depth + 1);
        }
    }

    void section_refs(pugi::xml_node sect, Section& section) {
        static const std::pair<std::string_view, HeaderKind> kinds[] = {
            {"default", Default}, {"first", FirstPage}, {"even", EvenPage}};
        for (int footer = 0; footer < 2; ++footer) {
            const char* tag = footer ? "w:footerReference" : "w:headerReference";
            for (const auto& [type, kind] : kinds) {
                for (pugi::xml_node ref : sect.children(tag)) {
                    std::string_view t = ref.attribute("w:type").value();
                    if (t.empty()) t = "default";
                    if (t != type) continue;
                    int index = story(ref.attribute("r:id").value(), footer != 0);
                    if (index >= 0) (footer ? section.footer : section.header)[kind] = index;
                    break;
                }
            }
        }
    }

    int story(const std::string& rid, bool footer) {
        auto it = main_rels_.find(rid);
        if (it == main_rels_.end() || it->second.external || !pkg_.has(it->second.target)) return -1;
        const std::string& name = it->second.target;
        auto& cache = footer ? footer_index_ : header_index_;
        auto found = cache.find(name);
        if (found != cache.end()) return found->second;
        auto doc = parse_xml(pkg_.read(name), name);
        auto rels = std::make_unique<Relationships>(read_relationships(pkg_, name));
        Part part{name, rels.get()};
        Part* saved = part_;
        part_ = &part;
        const size_t saved_tables = tables_in_part_;
        tables_in_part_ = 0;
        reset_fields();
        Story s;
        s.part = name;
        story_blocks(doc->document_element(), s.blocks, 0);
        part_ = saved;
        tables_in_part_ = saved_tables;
        reset_fields();
        auto& list = footer ? out_.footers : out_.headers;
        list.push_back(std::move(s));
        part_rels_.push_back(std::move(rels));
        int index = int(list.size() - 1);
        cache.emplace(name, index);
        return index;
    }

    void read_notes(NoteKind kind) {
        bool foot = kind == NoteKind::Footnote;
        const Relationship* rel = find_by_type(main_rels_, foot ? "/footnotes" : "/endnotes");
        if (!rel || rel->external || !pkg_.has(rel->target)) return;
        auto doc = parse_xml(pkg_.read(rel->target), rel->target);
        auto rels = std::make_unique<Relationships>(read_relationships(pkg_, rel->target));
        Part part{rel->target, rels.get()};
        part_ = &part;
        tables_in_part_ = 0;
        in_note_ = true;
        auto& texts = foot ? out_.footnotes : out_.endnotes;
        auto& ids = foot ? footnote_ids_ : endnote_ids_;
        for (pugi::xml_node note : doc->document_element().children(foot ? "w:footnote" : "w:endnote")) {
            std::string_view type = note.attribute("w:type").value();
            if (!type.empty() && type != "normal") continue;  // separators and continuation notices
            reset_fields();
            std::vector<Block> blocks;
            story_blocks(note, blocks, 0);
            std::string text;
            bool first = true;
            auto add = [&](const Paragraph& p) {
                if (host::strip(p.marked).empty()) return;
                if (!first) text += "\n";
                text += p.marked;
                first = false;
            };
            for (const Block& b : blocks) {
                if (auto* p = std::get_if<Paragraph>(&b)) add(*p);
                else
                    for (const Row& r : std::get<Table>(b).rows)
                        for (const Cell& c : r.cells)
                            for (const Paragraph& p : c.paragraphs) add(p);
            }
            text = std::string(host::strip(text));
            if (text.empty()) continue;
            texts.push_back(std::move(text));
            ids.emplace(note.attribute("w:id").value(), texts.size());
        }
        in_note_ = false;
        part_ = nullptr;
        part_rels_.push_back(std::move(rels));
        reset_fields();
    }

    // --- tables

    static int int_attr(pugi::xml_node n, int lo, int hi, int fallback) {
        pugi::xml_attribute a = n.attribute("w:val");
        if (!a) return fallback;
        long v = std::strtol(a.value(), nullptr, 10);
        return int(std::clamp<long>(v, lo, hi));
    }

    Table table(pugi::xml_node tbl, size_t depth) {
        Table t;
        t.part = part_->name;
        t.number = ++tables_in_part_;
        rows(tbl, t, depth);
        return t;
    }

    void rows(pugi::xml_node parent, Table& t, size_t depth) {
        for (pugi::xml_node c : parent.children()) {
            std::string_view n = c.name();
            if (n == "w:tr") {
                Row row;
                pugi::xml_node pr = c.child("w:trPr");
                row.grid_before = int_attr(pr.child("w:gridBefore"), 0, kMaxSpan, 0);
                row.grid_after = int_attr(pr.child("w:gridAfter"), 0, kMaxSpan, 0);
                cells(c, row, depth);
                t.rows.push_back(std::move(row));
            } else if (n == "w:sdt") {
                rows(c.child("w:sdtContent"), t, depth + 1);
            } else if (n == "w:customXml") {
                rows(c, t, depth + 1);
            }
        }
    }

    void cells(pugi::xml_node parent, Row& row, size_t depth) {
        for (pugi::xml_node c : parent.children()) {
            std::string_view n = c.name();
            if (n == "w:tc") {
                Cell cell;
                pugi::xml_node pr = c.child("w:tcPr");
                cell.span = int_attr(pr.child("w:gridSpan"), 1, kMaxSpan, 1);
                if (pugi::xml_node vm = pr.child("w:vMerge"))
                    cell.vmerge = std::string_view(vm.attribute("w:val").value()) == "restart" ? VMerge::Restart
                                                                                               : VMerge::Continue;
                cell_content(c, cell.paragraphs, depth);
                row.cells.push_back(std::move(cell));
            } else if (n == "w:sdt") {
                cells(c.child("w:sdtContent"), row, depth + 1);
            } else if (n == "w:customXml") {
                cells(c, row, depth + 1);
            }
        }
    }

    void cell_content(pugi::xml_node parent, std::vector<Paragraph>& out, size_t depth) {
        for (pugi::xml_node c : parent.children()) {
            std::string_view n = c.name();
            if (n == "w:p") {
                out.push_back(paragraph(c));
            } else if (n == "w:tbl") {
                Table nested = table(c, depth + 1);
                for (Row& r : nested.rows)
                    for (Cell& cell : r.cells)
                        for (Paragraph& p : cell.paragraphs) out.push_back(std::move(p));
            } else if (n == "w:sdt") {
                cell_content(c.child("w:sdtContent"), out, depth + 1);
            } else if (n == "w:customXml") {
                cell_content(c, out, depth + 1);
            }
        }
    }

    // --- paragraphs

    Paragraph paragraph(pugi::xml_node p) {
        Paragraph out;
        out.style_name = styles_.paragraph_style(p.child("w:pPr").child("w:pStyle").attribute("w:val").value());
        inline_content(p, out);
        return out;
    }

    void reset_fields() {
        fields_.clear();
        in_code_ = 0;
    }

    void append(Paragraph& out, std::string_view s) {
        if (in_code_) return;
        out.text += s;
        out.marked += s;
    }

    void inline_content(pugi::xml_node parent, Paragraph& out) {
        for (pugi::xml_node c : parent.children()) {
            std::string_view n = c.name();
            if (n == "w:r") {
                run(c, out);
            } else if (n == "w:hyperlink") {
                hyperlink(c, out);
            } else if (n == "w:ins" || n == "w:moveTo" || n == "w:smartTag" || n == "w:customXml" ||
                       n == "w:fldSimple" || n == "w:dir" || n == "w:bdo") {
                inline_content(c, out);
            } else if (n == "w:sdt") {
                inline_content(c.child("w:sdtContent"), out);
            } else if (n == "mc:AlternateContent") {
                inline_content(alternate(c), out);
            }
        }
    }

    static pugi::xml_node alternate(pugi::xml_node ac) {
        pugi::xml_node choice = ac.child("mc:Choice");
        return choice ? choice : ac.child("mc:Fallback");
    }

    void hyperlink(pugi::xml_node h, Paragraph& out) {
        Paragraph inner;
        inline_content(h, inner);
        out.text += inner.text;
        std::string href;
        auto it = part_->rels->find(h.attribute("r:id").value());
        if (it != part_->rels->end()) {
            href = it->second.target;
            std::string_view anchor = h.attribute("w:anchor").value();
            if (!anchor.empty()) href += "#" + std::string(anchor);
        }
        if (href.empty() || inner.marked.find('\n') != std::string::npos) {
            out.marked += inner.marked;
            return;
        }
        out.marked += "<a href=\"";
        for (char ch : href) {
            if (ch == '"') out.marked += "%22";
            else if (ch == '\n') out.marked += "%0A";
            else out.marked += ch;
        }
        out.marked += "\">";
        out.marked += inner.marked;
        out.marked += "</a>";
    }

    void run(pugi::xml_node r, Paragraph& out) {
        for (pugi::xml_node c : r.children()) {
            std::string_view n = c.name();
            if (n == "w:t") {
                append(out, c.child_value());
            } else if (n == "w:tab" || n == "w:ptab") {
                append(out, "\t");
            } else if (n == "w:br") {
                std::string_view type = c.attribute("w:type").value();
                if (type.empty() || type == "textWrapping") append(out, "\n");
            } else if (n == "w:cr") {
                append(out, "\n");
            } else if (n == "w:noBreakHyphen") {
                append(out, "-");
            } else if (n == "w:fldChar") {
                std::string_view type = c.attribute("w:fldCharType").value();
                if (type == "begin") {
                    fields_.push_back(true);
                    ++in_code_;
                } else if (type == "separate") {
                    if (!fields_.empty() && fields_.back()) {
                        fields_.back() = false;
                        --in_code_;
                    }
                } else if (type == "end") {
                    if (!fields_.empty()) {
                        if (fields_.back()) --in_code_;
                        fields_.pop_back();
                    }
                }
            } else if (n == "w:drawing" || n == "w:pict" || n == "w:object") {
                images(c, out);
            } else if (n == "mc:AlternateContent") {
                run(alternate(c), out);
            } else if (n == "w:footnoteReference" || n == "w:endnoteReference") {
                bool foot = n == "w:footnoteReference";
                auto& ids = foot ? footnote_ids_ : endnote_ids_;
                auto it = ids.find(c.attribute("w:id").value());
                if (it != ids.end() && !in_code_)
                    out.marked += (foot ? "----footnote" : "----endnote") + std::to_string(it->second) + "----";
            }
        }
    }

    // Image marks for every picture a drawing or VML shape refers to, in document order.
    void images(pugi::xml_node parent, Paragraph& out) {
        if (in_code_) return;
        for (pugi::xml_node c : parent.children()) {
            if (c.type() != pugi::node_element) continue;
            std::string_view n = c.name();
            if (n == "a:blip") image_mark(c.attribute("r:embed").value(), out);
            else if (n == "v:imagedata") image_mark(c.attribute("r:id").value(), out);
            else if (n == "mc:AlternateContent") images(alternate(c), out);
            else if (n == "w:txbxContent") continue;  // text boxes are not read
            else images(c, out);
        }
    }

    void image_mark(const std::string& rid, Paragraph& out) {
        if (in_note_ || rid.empty()) return;
        auto it = part_->rels->find(rid);
        if (it == part_->rels->end() || it->second.external) return;
        const std::string& path = it->second.target;
        size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        auto known = image_paths_.find(name);
        if (known == image_paths_.end()) {
            if (!pkg_.has(path)) return;
            Image img{name, options_.read_images ? pkg_.read(path) : std::string()};
            out_.images.push_back(std::move(img));
            image_paths_.emplace(name, path);
        }
        out.marked += "----media/" + name + "----";
    }

    Package& pkg_;
    const ReadOptions& options_;
    Document out_;
    Relationships main_rels_;
    std::vector<std::unique_ptr<Relationships>> part_rels_;
    Styles styles_;
    Part* part_ = nullptr;
    size_t tables_in_part_ = 0;
    bool in_note_ = false;
    bool final_sect_ = false;
    std::vector<bool> fields_;  // open complex fields: true while in their code
    int in_code_ = 0;
    std::unordered_map<std::string, size_t> footnote_ids_, endnote_ids_;
    std::unordered_map<std::string, int> header_index_, footer_index_;
    std::unordered_map<std::string, std::string> image_paths_;
};

Document read_package(zip_package::Package zip, const ReadOptions& options) {
    Package pkg(std::move(zip));
    return Reader(pkg, options).run();
}

}  // namespace

const Story* Document::section_header(size_t i) const {
    for (size_t j = std::min(i + 1, sections.size()); j-- > 0;)
        if (sections[j].header[Default] >= 0) return &headers[size_t(sections[j].header[Default])];
    return nullptr;
}

const Story* Document::section_footer(size_t i) const {
    for (size_t j = std::min(i + 1, sections.size()); j-- > 0;)
        if (sections[j].footer[Default] >= 0) return &footers[size_t(sections[j].footer[Default])];
    return nullptr;
}

Document read_file(const std::string& path, const ReadOptions& options) {
    std::optional<zip_package::Package> zip;
    try {
        zip = zip_package::Package::open_file(path, limits_of(options));
    } catch (const zip_package::Error& e) {
        throw DocxError(error_text(e, "file " + path));
    }
    return read_package(std::move(*zip), options);
}

Document read_bytes(std::string_view data, const ReadOptions& options) {
    std::optional<zip_package::Package> zip;
    try {
        zip = zip_package::Package::open_memory(data, limits_of(options));
    } catch (const zip_package::Error& e) {
        throw DocxError(error_text(e, "the data"));
    }
    return read_package(std::move(*zip), options);
}

namespace {

[[noreturn]] void table_too_large(const Table& table, const std::string& what) {
    throw DocxError("table " + std::to_string(table.number) + " in part " + table.part + " " + what);
}

// Bytes of a cell's text (the larger of its two forms), paragraphs joined by one byte.
size_t cell_bytes(const Cell& cell) {
    size_t n = 0;
    for (const Paragraph& p : cell.paragraphs) n += std::max(p.text.size(), p.marked.size()) + 1;
    return n;
}

// Refuses a grid whose text would pass kMaxTableTextBytes, before any of it is written.
void check_table_text(const Table& table, const std::vector<GridRow>& grid) {
    std::unordered_map<const Cell*, size_t> sizes;
    for (const Row& row : table.rows)
        for (const Cell& cell : row.cells) sizes.emplace(&cell, cell_bytes(cell));
    std::vector<size_t> widths;
    size_t total = 0;
    for (const GridRow& row : grid) {
        if (row.size() > widths.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) {
            if (!row[c]) continue;
            const size_t n = sizes[row[c]];
            widths[c] = std::max(widths[c], n);
            total += n;
            if (total > kMaxTableTextBytes)
                table_too_large(table, "holds more than " + std::to_string(kMaxTableTextBytes) +
                                           " bytes of cell text with its merged cells repeated");
        }
    }
    size_t padded_row = 0;
    for (size_t w : widths) padded_row += w + 1;
    if (!grid.empty() && padded_row > kMaxTableTextBytes / grid.size())
        table_too_large(table, "would make a text grid of more than " + std::to_string(kMaxTableTextBytes) + " bytes");
}

}  // namespace

std::vector<GridRow> table_grid(const Table& table, bool duplicate_merged_cells) {
    std::vector<GridRow> out;
    out.reserve(table.rows.size());
    size_t positions = 0;
    std::vector<const Cell*> above;  // cell that owns each grid column of the previous row
    for (const Row& row : table.rows) {
        GridRow grid(size_t(row.grid_before), nullptr);
        std::vector<const Cell*> owner(size_t(row.grid_before), nullptr);
        bool resolved = true;
        for (const Cell& cell : row.cells) {
            size_t col = grid.size();
            const Cell* origin = &cell;
            if (cell.vmerge == VMerge::Continue) {
                if (col >= above.size() || !above[col]) {
                    resolved = false;
                    break;
                }
                origin = above[col];
            }
            if (positions + grid.size() + size_t(cell.span) + size_t(row.grid_after) > kMaxTablePositions)
                table_too_large(table, "spans more than " + std::to_string(kMaxTablePositions) + " grid positions");
            for (int s = 0; s < cell.span; ++s) {
                owner.push_back(origin);
                bool first = s == 0 && cell.vmerge != VMerge::Continue;
                grid.push_back(duplicate_merged_cells ? origin : (first ? &cell : nullptr));
            }
        }
        if (resolved) {
            grid.resize(grid.size() + size_t(row.grid_after), nullptr);
            owner.resize(owner.size() + size_t(row.grid_after), nullptr);
        } else {
            grid.clear();
            owner.clear();
            for (const Cell& cell : row.cells) {
                grid.push_back(&cell);
                owner.push_back(&cell);
            }
        }
        positions += grid.size();
        if (positions > kMaxTablePositions)
            table_too_large(table, "spans more than " + std::to_string(kMaxTablePositions) + " grid positions");
        above = std::move(owner);
        out.push_back(std::move(grid));
    }
    check_table_text(table, out);
    return out;
}

std::string cell_text(const Cell& cell) {
    std::string out;
    for (size_t i = 0; i < cell.paragraphs.size(); ++i) {
        if (i) out += "\n";
        out += cell.paragraphs[i].text;
    }
    return out;
}

}  // namespace orvant::docx
