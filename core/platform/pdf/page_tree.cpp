#include "platform/pdf/page_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

#include "platform/pdf/page_content.h"

namespace orvant::pdf {

namespace {

// Nodes deeper than this are not entered.
constexpr size_t kMaxDepth = 256;

// Kids read at most in one walk: a tree that shares nodes may lead to far more kids than the file
// holds objects.
constexpr long long kMaxKids = 1LL << 22;

// Kids per node of a page tree made anew.
constexpr int kFanOut = 64;

// Room made for the pages at the start.
constexpr size_t kReservedPages = 4096;

// A page tree node's kid, told apart the way MuPDF's lookup does.
struct TreeKid {
    bool node = false;        // a page tree node (else a page's place)
    bool null = false;        // a null kid: MuPDF's lookup finds no page there and looks again
    pdf_obj* kids = nullptr;  // a node's /Kids
    int kid_count = 0;
    long long count = 0;      // a node's /Count as MuPDF reads it
    int num = 0, gen = 0;     // the kid's object; num 0 for a direct object
};

// Kid `i` of `kids`, or the root node of the document's tree when `kids` is null. A node's /Kids
// is kept (a reference the caller drops); a page's place is added to `leaves`. A kid MuPDF fails
// on is a page's place. False when MuPDF fails otherwise (nothing kept then), with its message.
bool read_kid(fz_context* ctx, pdf_document* doc, pdf_obj* kids, int i, pdf_obj* leaves, TreeKid* out,
              std::string* error) {
    Failure fail;
    pdf_obj* kid = nullptr;
    pdf_obj* kid_kids = nullptr;
    fz_var(kid);
    fz_var(kid_kids);
    fz_try(ctx) {
        if (kids) {
            kid = pdf_array_get(ctx, kids, i);
        } else {
            kid = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages));
        }
        out->num = pdf_is_indirect(ctx, kid) ? pdf_to_num(ctx, kid) : 0;
        out->gen = pdf_to_gen(ctx, kid);
        fz_try(ctx) {
            if (kids) {
                pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
                out->node = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                                 : pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
            } else {
                out->node = kid != nullptr;
            }
            if (out->node) {
                kid_kids = pdf_dict_get(ctx, kid, PDF_NAME(Kids));
                out->kid_count = pdf_array_len(ctx, kid_kids);
                out->count = pdf_dict_get_int(ctx, kid, PDF_NAME(Count));
            }
        }
        fz_catch(ctx) {
            out->node = false;
            kid_kids = nullptr;
        }
        out->null = !out->node && kids && !kid;
        // A reference of its own for each place: a kid that a shared node repeats would otherwise
        // be kept more often than MuPDF's reference count holds (it then never lets it go). A null
        // kid's place holds an empty array: MuPDF's lookup takes it for a page (one that reading
        // then fails on), where a null would leave it looking through the same node again.
        if (!out->node && kids) {
            if (out->num) pdf_array_push_drop(ctx, leaves, pdf_new_indirect(ctx, doc, out->num, out->gen));
            else if (out->null) pdf_array_push_drop(ctx, leaves, pdf_new_array(ctx, doc, 0));
            else pdf_array_push(ctx, leaves, kid);
        }
        out->kids = pdf_keep_obj(ctx, kid_kids);  // last: nothing after it fails
    }
    fz_catch(ctx) { fail.take(ctx); }
    if (fail.code) *error = fail.message;
    return !fail.code;
}

int was_repaired(fz_context* ctx, pdf_document* doc) {
    int repaired = 1;
    fz_var(repaired);
    fz_try(ctx) { repaired = pdf_was_repaired(ctx, doc); }
    fz_catch(ctx) { repaired = 1; }
    return repaired;
}

// The catalog's object number (0 when there is none or it is a direct object).
int catalog_number(fz_context* ctx, pdf_document* doc) {
    int num = 0;
    fz_var(num);
    fz_try(ctx) { num = pdf_to_num(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root))); }
    fz_catch(ctx) { num = 0; }
    return num;
}

// One walk of the tree: the pages in `tree`, their kids in `leaves`.
struct Walk {
    struct Level {
        pdf_obj* kids;
        int size, next;
        long long count;  // the node's /Count
        size_t first;     // pages found before the node
        int num;          // the node's object (0 for a direct one)
    };
    fz_context* ctx;
    std::vector<Level> at;  // the nodes on the path, their kids held while the walk is under them
    pdf_obj* leaves = nullptr;
    PageTree tree;
    bool agrees = true;  // MuPDF's lookup finds the same page at every number

    explicit Walk(fz_context* ctx) : ctx(ctx) {}
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        for (Level& l : at) pdf_drop_obj(ctx, l.kids);
        pdf_drop_obj(ctx, leaves);
    }

    void run(pdf_document* doc) {
        std::string error;
        fz_try(ctx) { leaves = pdf_new_array(ctx, doc, 16); }
        fz_catch(ctx) { error = fz_caught_message(ctx); }
        if (!leaves) throw std::runtime_error(error);
        TreeKid root;
        if (!read_kid(ctx, doc, nullptr, 0, leaves, &root, &error)) throw std::runtime_error(error);
        if (!root.node) return;
        at.reserve(16);
        at.push_back({root.kids, root.kid_count, 0, root.count, 0, root.num});
        tree.pages.reserve(std::min<size_t>(size_t(std::max(root.kid_count, 0)), kReservedPages));
        long long budget = kMaxKids;
        while (!at.empty()) {
            Level& level = at.back();
            if (level.next == level.size) {
                if ((long long)(tree.pages.size() - level.first) != level.count) agrees = false;
                pdf_drop_obj(ctx, level.kids);
                at.pop_back();
                continue;
            }
            if (--budget < 0) {
                tree.cut = "its page tree leads to more than " + std::to_string(kMaxKids) + " kids";
                agrees = false;
                break;
            }
            TreeKid kid;
            const int i = level.next++;
            if (!read_kid(ctx, doc, level.kids, i, leaves, &kid, &error)) throw std::runtime_error(error);
            if (!kid.node) {
                // MuPDF's lookup of a null kid comes back to its node without end where the node is
                // a direct object (nothing marks it as seen), and fails elsewhere.
                if (kid.null) agrees = false;
                tree.pages.push_back({kid.num, kid.gen});
                continue;
            }
            bool on_path = false;
            for (const Level& l : at) on_path = on_path || (kid.num && l.num == kid.num);
            if (on_path || at.size() >= kMaxDepth) {
                // MuPDF's lookup fails inside a cycle: not entered, whatever its count.
                if (!on_path) tree.cut = "its page tree nests more than " + std::to_string(kMaxDepth) + " deep";
                pdf_drop_obj(ctx, kid.kids);
                agrees = false;
                continue;
            }
            at.push_back({kid.kids, kid.kid_count, 0, kid.count, tree.pages.size(), kid.num});
        }
    }
};

// Replaces `doc`'s page tree in memory by one of nodes of at most kFanOut kids whose leaves are
// `leaves` (`n` of them). Its nodes are objects of their own in the document (never written to the
// file), so MuPDF's lookup, which marks the objects it passes, stops on any it meets again.
void replace_page_tree(fz_context* ctx, pdf_document* doc, pdf_obj* leaves, long long n) {
    pdf_obj* level = nullptr;
    pdf_obj* next = nullptr;
    pdf_obj* node = nullptr;
    Failure fail;
    fz_var(level);
    fz_var(next);
    fz_var(node);
    fz_try(ctx) {
        level = pdf_keep_obj(ctx, leaves);
        long long per = 1;  // leaves beneath each item of `level`
        int len = pdf_array_len(ctx, level);
        while (len > kFanOut) {
            next = pdf_new_array(ctx, doc, (len + kFanOut - 1) / kFanOut);
            for (int i = 0; i < len; i += kFanOut) {
                const int end = std::min(len, i + kFanOut);
                node = pdf_add_new_dict(ctx, doc, 3);
                pdf_dict_put(ctx, node, PDF_NAME(Type), PDF_NAME(Pages));
                pdf_dict_put_int(ctx, node, PDF_NAME(Count), std::min(per * kFanOut, n - per * i));
                pdf_obj* kids = pdf_dict_put_array(ctx, node, PDF_NAME(Kids), end - i);
                for (int j = i; j < end; ++j) pdf_array_push(ctx, kids, pdf_array_get(ctx, level, j));
                pdf_array_push(ctx, next, node);
                pdf_drop_obj(ctx, node);
                node = nullptr;
            }
            pdf_drop_obj(ctx, level);
            level = next;
            next = nullptr;
            per *= kFanOut;
            len = pdf_array_len(ctx, level);
        }
        node = pdf_add_new_dict(ctx, doc, 3);
        pdf_dict_put(ctx, node, PDF_NAME(Type), PDF_NAME(Pages));
        pdf_dict_put_int(ctx, node, PDF_NAME(Count), n);
        pdf_dict_put(ctx, node, PDF_NAME(Kids), level);
        pdf_dict_put(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages), node);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, level);
        pdf_drop_obj(ctx, next);
        pdf_drop_obj(ctx, node);
    }
    fz_catch(ctx) { fail.take(ctx); }
    if (fail.code) throw std::runtime_error(fail.message);
}

}  // namespace

PageTree settle_page_tree(fz_context* ctx, pdf_document* doc) {
    // A document MuPDF rebuilt during the walk (an object it could not find where the file said)
    // may hold another tree: it is walked again once rebuilt (MuPDF rebuilds a document once).
    for (int attempt = 0;; ++attempt) {
        const int repaired = was_repaired(ctx, doc);
        Walk walk(ctx);
        walk.run(doc);
        if (was_repaired(ctx, doc) != repaired && attempt == 0) continue;
        if (!walk.agrees) replace_page_tree(ctx, doc, walk.leaves, (long long)walk.tree.pages.size());
        return std::move(walk.tree);
    }
}

void forget_pages(fz_context* ctx, pdf_document* doc, const PageTree& tree) {
    // The catalog stays (a page list may name it): it holds a tree made anew.
    const int catalog = catalog_number(ctx, doc);
    for (const PageRef& r : tree.pages)
        if (r.num != catalog) forget_object(ctx, doc, r.num);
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
