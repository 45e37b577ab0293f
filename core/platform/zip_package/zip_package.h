// Reader of zip-based packages (DOCX and XLSX packages, service result archives) on libzip, from
// a file or from memory, every read bounded: the number of entries, the bytes one part and all
// parts inflate to, and how many times its compressed size a part inflates to. The sizes an
// archive declares may lie, so what actually inflates is counted as it comes.
//
// Part names are looked up exactly first and then ignoring letter case (package part names are
// case-insensitive). XML parts are loaded with pugixml by load_xml, which refuses a DTD (so no
// entity is ever expanded) and elements nested beyond a depth.
//
// Failures throw zip_package::Error, whose kind and fields let each format word its own message
// (what() holds a plain one); a file that cannot be opened throws utils::FileError.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::zip_package {

struct Limits {
    uint64_t max_entries = 100'000;
    uint64_t max_part_size = uint64_t(256) << 20;  // inflated bytes of any one part
    uint64_t max_total_size = uint64_t(1) << 30;   // inflated bytes over every part read
    // Inflated bytes per compressed byte of one part, checked once the part has inflated past
    // ratio_floor bytes (0: no check). Deflate itself stays below about 1032.
    uint64_t max_ratio = 1100;
    uint64_t ratio_floor = uint64_t(1) << 20;
};

class Error : public std::runtime_error {
public:
    enum class Kind {
        NotZip,          // not a zip archive at all
        Damaged,         // a zip archive libzip cannot open; detail = libzip's text
        TooManyEntries,  // number = the entry count
        MissingPart,
        CannotRead,      // the part cannot be opened; detail = libzip's text
        CorruptPart,     // inflating the part failed; detail = libzip's text
        PartTooLarge,    // limit = max_part_size
        TotalTooLarge,   // limit = max_total_size
        RatioTooLarge,   // limit = max_ratio
        NotWellFormed,   // detail = the parser's text, number = byte offset
        Dtd,
        NoElement,
        TooDeep,         // limit = the depth allowed
    };
    Error(Kind kind, std::string part, std::string detail, uint64_t number, uint64_t limit, const std::string& what)
        : std::runtime_error(what), kind(kind), part(std::move(part)), detail(std::move(detail)), number(number),
          limit(limit) {}

    // A cap of Limits (or the XML depth) was passed, as opposed to broken input.
    bool is_limit() const {
        return kind == Kind::TooManyEntries || kind == Kind::PartTooLarge || kind == Kind::TotalTooLarge ||
               kind == Kind::RatioTooLarge;
    }

    Kind kind;
    std::string part;    // the part's name; empty for the archive as a whole
    std::string detail;
    uint64_t number;     // NotZip/Damaged: libzip's error code
    uint64_t limit;
};

class Package {
public:
    // The archive in the regular file `path` (utils::FileError when it is none or cannot be read).
    static Package open_file(const std::string& path, const Limits& limits = {});
    // The archive in `data`, which must outlive the Package.
    static Package open_memory(std::string_view data, const Limits& limits = {});

    ~Package();
    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;

    const Limits& limits() const;
    size_t size() const;
    // Entry names in the order of the central directory (UTF-8 when the entry says so, else code
    // page 437, both given as UTF-8). Throws Error (Damaged) for an entry without a name.
    const std::vector<std::string>& names() const;

    // The entry holding part `name`: exact name first, then ignoring letter case.
    std::optional<size_t> locate(const std::string& name) const;
    bool has(const std::string& name) const { return locate(name).has_value(); }

    struct Handle;

    // One part's inflated bytes, piece by piece, counted against the limits as they come. It must
    // not outlive its Package.
    class Part {
    public:
        ~Part();
        Part(Part&& other) noexcept;
        Part& operator=(Part&&) = delete;
        // Fills `buf` with at most `len` bytes; returns how many, 0 at the end.
        size_t read(char* buf, size_t len);
        uint64_t declared_size() const { return declared_; }
        const std::string& name() const { return name_; }

    private:
        friend class Package;
        Part(Handle* pkg, std::string name, void* file, uint64_t declared, uint64_t compressed)
            : pkg_(pkg), name_(std::move(name)), file_(file), declared_(declared), compressed_(compressed) {}
        Handle* pkg_;
        std::string name_;
        void* file_;
        uint64_t declared_, compressed_, size_ = 0;
    };
    Part open(size_t index);
    Part open(const std::string& name);  // Error (MissingPart) when absent
    std::string read(size_t index);
    std::string read(const std::string& name);

private:
    explicit Package(std::unique_ptr<Handle> zip);
    std::unique_ptr<Handle> zip_;
};

// A parsed XML part; the tree points into the part's own bytes (parsed in place, not copied).
struct XmlPart : pugi::xml_document {
    std::string bytes;
};

// Parses `bytes` (part `part`) with pugixml's default flags plus single white-space text nodes
// kept. Throws Error: NotWellFormed, Dtd (a document type declaration), NoElement (no root
// element), TooDeep (elements nested deeper than max_depth).
std::unique_ptr<XmlPart> load_xml(std::string bytes, const std::string& part, size_t max_depth = 512);

}  // namespace orvant::zip_package
