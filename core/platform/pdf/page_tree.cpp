#include "platform/pdf/page_tree.h"

#include <algorithm>
#include <cstddef>
#include <unordered_set>

namespace orvant::pdf {

namespace {

// Deeper trees keep MuPDF's lookup.
constexpr size_t kMaxDepth = 256;

// Room made for the pages at the start.
constexpr int kReservedPages = 4096;

// A page tree node's kid, told apart the way MuPDF's lookup does.
struct TreeKid {
    bool node = false;        // a page tree node (else a page)
    pdf_obj* kids = nullptr;  // a node's /Kids
    int kid_count = 0;
    int count = 0;            // a node's /Count
    int num = 0, gen = 0;     // the kid's object; num 0 for a direct object
};

// Kid `i` of `kids`, or the root node of the document's tree when `kids` is null. A node's /Kids
// is kept (a reference the caller drops). False when MuPDF fails on it (nothing kept then).
bool read_kid(fz_context* ctx, pdf_document* doc, pdf_obj* kids, int i, TreeKid* out) {
    int failed = 0;
    fz_try(ctx) {
        pdf_obj* kid;
        if (kids) {
            kid = pdf_array_get(ctx, kids, i);
            pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
            out->node = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                             : pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
        } else {
            kid = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages));
            out->node = kid != nullptr;
        }
        pdf_obj* kid_kids = nullptr;
        if (out->node) {
            kid_kids = pdf_dict_get(ctx, kid, PDF_NAME(Kids));
            out->kid_count = pdf_array_len(ctx, kid_kids);
            out->count = pdf_dict_get_int(ctx, kid, PDF_NAME(Count));
        }
        out->num = pdf_is_indirect(ctx, kid) ? pdf_to_num(ctx, kid) : 0;
        out->gen = pdf_to_gen(ctx, kid);
        out->kids = pdf_keep_obj(ctx, kid_kids);  // last: nothing after it fails
    }
    fz_catch(ctx) { failed = 1; }
    return !failed;
}

int was_repaired(fz_context* ctx, pdf_document* doc) {
    int repaired = 1;
    fz_var(repaired);
    fz_try(ctx) { repaired = pdf_was_repaired(ctx, doc); }
    fz_catch(ctx) { repaired = 1; }
    return repaired;
}

}  // namespace

std::vector<PageRef> learn_page_tree(fz_context* ctx, pdf_document* doc, int page_count) {
    struct Level {
        pdf_obj* kids;
        int size, next, count;
        size_t first;  // pages learnt before the node
    };
    // The nodes' kids held while the walk is under them.
    struct Levels {
        fz_context* ctx;
        std::vector<Level> at;
        ~Levels() {
            for (Level& l : at) pdf_drop_obj(ctx, l.kids);
        }
    } levels{ctx, {}};
    if (page_count <= 0) return {};
    const int repaired = was_repaired(ctx, doc);
    TreeKid root;
    if (!read_kid(ctx, doc, nullptr, 0, &root) || !root.node) return {};
    levels.at.reserve(16);
    levels.at.push_back({root.kids, root.kid_count, 0, page_count, 0});
    if (root.kid_count <= 0) return {};
    std::vector<PageRef> pages;
    pages.reserve(size_t(std::min(page_count, kReservedPages)));  // the count is what the file says
    std::unordered_set<int> nodes;  // met already: a node met twice ends the walk
    if (root.num) nodes.insert(root.num);
    while (!levels.at.empty()) {
        Level& at = levels.at.back();
        if (at.next == at.size) {
            if (pages.size() - at.first != size_t(at.count)) return {};
            pdf_drop_obj(ctx, at.kids);
            levels.at.pop_back();
            continue;
        }
        TreeKid kid;
        const int i = at.next++;
        if (!read_kid(ctx, doc, at.kids, i, &kid)) return {};
        if (kid.node) {
            levels.at.push_back({kid.kids, kid.kid_count, 0, kid.count, pages.size()});
            if (kid.num == 0 || kid.count < 0 || size_t(kid.count) > size_t(page_count) - pages.size() ||
                levels.at.size() > kMaxDepth || !nodes.insert(kid.num).second)
                return {};
        } else {
            if (kid.num == 0 || pages.size() >= size_t(page_count)) return {};
            pages.push_back({kid.num, kid.gen});
        }
    }
    // A document MuPDF rebuilt meanwhile may answer differently from the tree just walked.
    if (pages.size() != size_t(page_count) || was_repaired(ctx, doc) != repaired) return {};
    return pages;
}

std::vector<int> findable_pages(fz_context* ctx, pdf_document* doc, int page_count, bool* known) {
    *known = false;
    struct Level {
        pdf_obj* kids;
        int size, next;
        int num;         // the node's object (0 for a direct one)
        long long base;  // the page number of the node's first slot
        long long limit; // slots of the node a lookup can reach: offsets below it
        long long at;    // the offset of the next kid's first slot
    };
    struct Levels {
        fz_context* ctx;
        std::vector<Level> at;
        ~Levels() {
            for (Level& l : at) pdf_drop_obj(ctx, l.kids);
        }
    } levels{ctx, {}};
    if (page_count <= 0) {
        *known = true;
        return {};
    }
    TreeKid root;
    if (!read_kid(ctx, doc, nullptr, 0, &root) || !root.node) return {};
    levels.at.reserve(16);
    levels.at.push_back({root.kids, root.kid_count, 0, root.num, 0, page_count, 0});
    std::vector<int> pages;
    pages.reserve(size_t(std::min(page_count, kReservedPages)));
    // Kids read at most: a tree that shares nodes may hold far more kids than pages.
    long long budget = 4LL * page_count + 65536;
    while (!levels.at.empty()) {
        Level& at = levels.at.back();
        if (at.next == at.size || at.at >= at.limit) {
            pdf_drop_obj(ctx, at.kids);
            levels.at.pop_back();
            continue;
        }
        if (--budget < 0) return {};
        TreeKid kid;
        if (!read_kid(ctx, doc, at.kids, at.next++, &kid)) return {};
        if (!kid.node) {
            const long long number = at.base + at.at;
            ++at.at;
            if (number < page_count) pages.push_back(int(number));
            continue;
        }
        if (kid.count < 0) {
            pdf_drop_obj(ctx, kid.kids);
            return {};
        }
        const long long offset = at.at;
        at.at += kid.count;
        bool on_path = false;
        for (const Level& l : levels.at) on_path = on_path || (kid.num && l.num == kid.num);
        // A lookup that enters a node on its own path fails (a cycle): no page there.
        if (on_path || kid.count == 0) {
            pdf_drop_obj(ctx, kid.kids);
            continue;
        }
        if (levels.at.size() >= kMaxDepth) {
            pdf_drop_obj(ctx, kid.kids);
            return {};
        }
        const long long limit = std::min<long long>(kid.count, levels.at.back().limit - offset);
        const long long base = levels.at.back().base + offset;
        levels.at.push_back({kid.kids, kid.kid_count, 0, kid.num, base, limit, 0});
    }
    *known = true;
    return pages;
}

void forget_object(fz_context* ctx, pdf_document* doc, int num) {
    fz_try(ctx) {
        // A page list may name any number: MuPDF's entry lookup takes only numbers within the
        // cross-reference table (past it, it writes past its index to make room).
        pdf_xref_entry* entry = num > 0 && num < pdf_xref_len(ctx, doc) ? pdf_get_xref_entry(ctx, doc, num) : nullptr;
        if (entry && entry->type == 'n' && entry->obj && !entry->stm_buf && pdf_obj_refs(ctx, entry->obj) == 1) {
            pdf_drop_obj(ctx, entry->obj);
            entry->obj = nullptr;
        }
    }
    fz_catch(ctx) {}
}

}  // namespace orvant::pdf
