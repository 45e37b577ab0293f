#include "platform/pdf/page_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <unordered_set>

#include "platform/pdf/page_content.h"

namespace orvant::pdf {

namespace {

// Nodes deeper than this are not entered. The walk keeps a path of nodes on a stack of its own,
// not on the machine's, and reads each node once, so a deep tree costs what a wide one does; the
// bound only keeps what the path holds (each node's kids, and MuPDF's objects for them) to a few
// megabytes.
constexpr size_t kMaxDepth = 1 << 16;

// Room made for the path at the start.
constexpr size_t kReservedDepth = 64;

// Kids read at most in one walk (each /Kids array is read once: only a file of millions of kids
// meets it).
constexpr long long kMaxKids = 1LL << 22;

// Kids per node of a page tree made anew.
constexpr int kFanOut = 64;

// Room made for the pages at the start.
constexpr size_t kReservedPages = 4096;

// The attributes a page inherits from the nodes above it, in the order of InheritedAttributes.
pdf_obj* inherited_key(int i) {
    switch (i) {
        case 0: return PDF_NAME(Resources);
        case 1: return PDF_NAME(MediaBox);
        case 2: return PDF_NAME(CropBox);
        default: return PDF_NAME(Rotate);
    }
}

// A page tree node's kid, told apart the way MuPDF's lookup does.
struct TreeKid {
    bool again = false;       // an object read before: not read again
    bool node = false;        // a page tree node
    bool page = false;        // a page: a dictionary that is no node, of /Type /Page or none
    bool unreadable = false;  // a page that cannot be read: an object the file lists MuPDF cannot read
    pdf_obj* kids = nullptr;  // a node's /Kids
    pdf_obj* inherits[4] = {nullptr, nullptr, nullptr, nullptr};  // a node's own attributes, kept
    int kid_count = 0;
    int kids_num = 0;         // the object of a node's /Kids array (0 when written in place)
    long long count = 0;      // a node's /Count as MuPDF reads it
    int num = 0, gen = 0;     // the kid's object; num 0 for a direct object
};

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

// Whether the file's cross-reference lists object `num` as one the file holds, now or before MuPDF
// rebuilt the file (it keeps the sections it read aside then). Call inside fz_try.
bool listed_in_file(fz_context* ctx, pdf_document* doc, int num) {
    if (num <= 0 || num >= pdf_xref_len(ctx, doc)) return false;
    const char now = pdf_get_xref_entry(ctx, doc, num)->type;
    if (now == 'n' || now == 'o') return true;
    for (int s = 0; doc->saved_xref_sections && s < doc->saved_num_xref_sections; ++s) {
        for (pdf_xref_subsec* sub = doc->saved_xref_sections[s].subsec; sub; sub = sub->next) {
            if (num < sub->start || num - sub->start >= sub->len) continue;
            const char type = sub->table[num - sub->start].type;
            // The newest section that says anything of the object decides, as in MuPDF's lookup.
            if (type) return type == 'n' || type == 'o';
        }
    }
    return false;
}

// One walk of the tree: the pages in `tree`, their kids in `tree.leaves`.
struct Walk {
    struct Level {
        pdf_obj* kids;
        int size, next;
        long long count;  // the node's /Count
        size_t first;     // pages found before the node
        int node;         // the node's place in tree.nodes
    };
    fz_context* ctx;
    pdf_document* doc;
    std::vector<Level> at;  // the nodes on the path, their kids held while the walk is under them
    std::vector<unsigned char> met;  // by object number: read already (a kid, or a node's /Kids)
    int table = 0;                   // the size of the document's object table, as last read
    PageTree tree;
    bool agrees = true;  // MuPDF's lookup finds the same page at every number
    // Kids left out: met before, no page, nested too deep; and whether the walk stopped at kMaxKids.
    long long again = 0, no_page = 0, too_deep = 0;
    bool stopped = false;

    Walk(fz_context* ctx, pdf_document* doc) : ctx(ctx), doc(doc) { tree.ctx = ctx; }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        for (Level& l : at) pdf_drop_obj(ctx, l.kids);
    }

    // Notes object `num` (0 for none) as read: false when it was already. A number outside the
    // object table names no object: it is not noted.
    bool meet(int num) {
        if (num <= 0 || num >= table) return true;
        if (size_t(num) >= met.size()) met.resize(std::max(size_t(num) + 1, met.size() * 2));
        if (met[size_t(num)]) return false;
        met[size_t(num)] = 1;
        return true;
    }
    bool was_met(int num) const { return num > 0 && size_t(num) < met.size() && met[size_t(num)]; }

    // Reads kid `i` of `kids`, or the root node of the document's tree when `kids` is null, once:
    // a kid naming an object read before is only marked `again`, and one past the object table is
    // neither node nor page (MuPDF reads it as null). A node's /Kids and own inherited attributes
    // are kept (references the caller drops); a page is added to the leaves. A kid MuPDF fails on
    // is neither node nor page. False when MuPDF fails otherwise (nothing kept then), with its
    // message.
    bool read_kid(pdf_obj* kids, int i, TreeKid* out, std::string* error) {
        Failure fail;
        pdf_obj* kid = nullptr;
        pdf_obj* kid_kids = nullptr;
        pdf_obj* own[4] = {nullptr, nullptr, nullptr, nullptr};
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
            table = pdf_xref_len(ctx, doc);
            if (kids && was_met(out->num)) {
                out->again = true;
            } else if (kids && out->num && (out->num < 0 || out->num >= table)) {
                // Past the object table: MuPDF reads it as null, as it does here without asking.
            } else {
                fz_try(ctx) {
                    if (kids) {
                        pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
                        out->node = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                                         : pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
                        // The page reader's own test (page_object_missing), on the /Type read once.
                        out->page = !out->node && pdf_is_dict(ctx, kid) && (!type || pdf_name_eq(ctx, type, PDF_NAME(Page)));
                    } else {
                        out->node = kid != nullptr;
                    }
                    // An object the file lists that MuPDF reads as nothing (it could not make out
                    // the object written there, or lost it when it rebuilt the file): a page that
                    // cannot be read, where the kid names one.
                    if (kids && !out->node && !out->page && out->num > 0 && pdf_is_null(ctx, kid) &&
                        listed_in_file(ctx, doc, out->num))
                        out->unreadable = true;
                    if (out->node) {
                        kid_kids = pdf_dict_get(ctx, kid, PDF_NAME(Kids));
                        if (pdf_is_indirect(ctx, kid_kids) && pdf_is_array(ctx, kid_kids)) out->kids_num = pdf_to_num(ctx, kid_kids);
                        out->kid_count = pdf_array_len(ctx, kid_kids);
                        out->count = pdf_dict_get_int(ctx, kid, PDF_NAME(Count));
                        for (int k = 0; k < 4; ++k) own[k] = pdf_dict_get(ctx, kid, inherited_key(k));
                    }
                }
                fz_catch(ctx) {
                    out->node = out->page = false;
                    kid_kids = nullptr;
                    // An object MuPDF cannot read: as above.
                    out->unreadable = kids && out->num > 0;
                }
                // A reference of its own for each page, as the tree made anew holds its leaves.
                if ((out->page || out->unreadable) && kids) {
                    if (out->num) pdf_array_push_drop(ctx, tree.leaves, pdf_new_indirect(ctx, doc, out->num, out->gen));
                    else pdf_array_push(ctx, tree.leaves, kid);
                }
            }
            // Last: nothing after it fails.
            out->kids = pdf_keep_obj(ctx, kid_kids);
            if (out->node)
                for (int k = 0; k < 4; ++k) out->inherits[k] = pdf_keep_obj(ctx, own[k]);
        }
        fz_catch(ctx) { fail.take(ctx); }
        if (fail.code) *error = fail.message;
        return !fail.code;
    }

    // Enters a node read as `kid` (its /Kids and attributes now held here, dropped when it is not
    // entered) unless it or its /Kids were met before, or it nests too deep.
    void enter(TreeKid& kid) {
        struct Held {
            fz_context* ctx;
            TreeKid& kid;
            ~Held() {
                pdf_drop_obj(ctx, kid.kids);
                for (pdf_obj*& o : kid.inherits) pdf_drop_obj(ctx, o);
            }
        } held{ctx, kid};
        if (!meet(kid.num) || !meet(kid.kids_num)) {
            ++again;
            return;
        }
        if (at.size() >= kMaxDepth) {
            ++too_deep;
            return;
        }
        // What the node hands down: its own attributes, else what its node handed down to it.
        tree.nodes.emplace_back();
        InheritedAttributes& node = tree.nodes.back();
        for (int k = 0; k < 4; ++k) {
            if (kid.inherits[k]) {
                node.values[k] = kid.inherits[k];
                kid.inherits[k] = nullptr;
            } else if (!at.empty()) {
                node.values[k] = pdf_keep_obj(ctx, tree.nodes[size_t(at.back().node)].values[k]);
            }
        }
        at.push_back({kid.kids, kid.kid_count, 0, kid.count, tree.pages.size(), int(tree.nodes.size()) - 1});  // room reserved
        kid.kids = nullptr;
    }

    void run() {
        std::string error;
        fz_try(ctx) {
            table = pdf_xref_len(ctx, doc);
            tree.leaves = pdf_new_array(ctx, doc, 16);
        }
        fz_catch(ctx) { error = fz_caught_message(ctx); }
        if (!tree.leaves) throw std::runtime_error(error);
        TreeKid root;
        if (!read_kid(nullptr, 0, &root, &error)) throw std::runtime_error(error);
        if (!root.node) return;
        at.reserve(kReservedDepth);
        tree.nodes.reserve(kReservedDepth);
        enter(root);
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
                stopped = true;
                break;
            }
            const int i = level.next++;
            const int node = level.node;
            TreeKid kid;
            if (!read_kid(level.kids, i, &kid, &error)) throw std::runtime_error(error);
            if (kid.again) {
                ++again;
            } else if (kid.node) {
                enter(kid);
            } else if (kid.page || kid.unreadable) {
                // A page that cannot be read keeps its place: reading it fails, and the pages
                // after it keep their numbers.
                meet(kid.num);
                tree.pages.push_back({kid.num, kid.gen, node});
            } else {
                meet(kid.num);
                ++no_page;
            }
        }
        if (again || no_page || too_deep || stopped) {
            agrees = false;
            tree.left_out = left_out();
        }
        tree.too_deep = too_deep > 0;
    }

    // What was left out, by reason.
    std::string left_out() const {
        std::string parts;
        auto add = [&](long long n, const std::string& what) {
            if (!n) return;
            parts += (parts.empty() ? "" : "; ") + std::to_string(n) + " " + what;
        };
        add(again, "met before (a page or node it already led to, named again)");
        add(no_page, "that are no page (null, no dictionary, of another /Type, or an object that cannot be read)");
        add(too_deep, "nested more than " + std::to_string(kMaxDepth) + " deep");
        if (stopped) parts += (parts.empty() ? "" : "; ") + ("every kid past the " + std::to_string(kMaxKids) + "th read");
        return "kids of its page tree are left out: " + parts;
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

PageTree& PageTree::operator=(PageTree&& other) noexcept {
    if (this == &other) return *this;
    clear();
    pages = std::move(other.pages);
    left_out = std::move(other.left_out);
    too_deep = other.too_deep;
    nodes = std::move(other.nodes);
    climbed = std::move(other.climbed);
    climbed_at = std::move(other.climbed_at);
    leaves = other.leaves;
    ctx = other.ctx;
    other.nodes.clear();
    other.climbed.clear();
    other.climbed_at.clear();
    other.leaves = nullptr;
    return *this;
}

void PageTree::clear() {
    if (ctx) {
        for (InheritedAttributes& n : nodes)
            for (pdf_obj* o : n.values) pdf_drop_obj(ctx, o);
        for (InheritedAttributes& n : climbed)
            for (pdf_obj* o : n.values) pdf_drop_obj(ctx, o);
        pdf_drop_obj(ctx, leaves);
    }
    nodes.clear();
    climbed.clear();
    climbed_at.clear();
    pages.clear();
    leaves = nullptr;
}

PageTree settle_page_tree(fz_context* ctx, pdf_document* doc) {
    // A document MuPDF rebuilt during the walk (an object it could not find where the file said)
    // may hold another tree: it is walked again once rebuilt (MuPDF rebuilds a document once).
    for (int attempt = 0;; ++attempt) {
        const int repaired = was_repaired(ctx, doc);
        Walk walk(ctx, doc);
        walk.run();
        if (was_repaired(ctx, doc) != repaired && attempt == 0) continue;
        if (!walk.agrees) replace_page_tree(ctx, doc, walk.tree.leaves, (long long)walk.tree.pages.size());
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

namespace {

// A node up a page's /Parent chain, read: its object number (0 for a direct object) and its own
// /Parent (a kept reference, null for none). False when it is no dictionary or cannot be read.
bool read_parent(fz_context* ctx, pdf_obj* node, int* num, pdf_obj** next) {
    int dict = 0;
    fz_var(dict);
    fz_try(ctx) {
        *num = pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0;
        dict = pdf_is_dict(ctx, node);
        if (dict) *next = pdf_keep_obj(ctx, pdf_dict_get(ctx, node, PDF_NAME(Parent)));
    }
    fz_catch(ctx) { dict = 0; }
    return dict;
}

// Entry `key` of `dict`, or null when it has none or cannot be read.
pdf_obj* entry_of(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
    pdf_obj* value = nullptr;
    fz_var(value);
    fz_try(ctx) { value = pdf_dict_get(ctx, dict, key); }
    fz_catch(ctx) { value = nullptr; }
    return value;
}

// The /Parent of page `number` of `leaves`, or null when it has none or cannot be read.
pdf_obj* page_parent(fz_context* ctx, pdf_obj* leaves, int number) {
    pdf_obj* value = nullptr;
    fz_var(value);
    fz_try(ctx) { value = pdf_dict_get(ctx, pdf_array_get(ctx, leaves, number), PDF_NAME(Parent)); }
    fz_catch(ctx) { value = nullptr; }
    return value;
}

}  // namespace

const InheritedAttributes& parent_attributes(fz_context* ctx, const PageTree& tree, int number) {
    static const InheritedAttributes kNone;
    if (number < 0 || size_t(number) >= tree.pages.size() || !tree.leaves) return kNone;
    // The nodes climbed that are not learnt yet (kept references), from the page up.
    struct Chain {
        fz_context* ctx;
        std::vector<pdf_obj*> nodes;
        std::vector<int> nums;
        ~Chain() {
            for (pdf_obj* n : nodes) pdf_drop_obj(ctx, n);
        }
    } chain{ctx, {}, {}};
    std::unordered_set<int> met;
    const InheritedAttributes* above = &kNone;
    pdf_obj* node = pdf_keep_obj(ctx, page_parent(ctx, tree.leaves, number));
    while (node) {
        int num = 0;
        pdf_obj* next = nullptr;
        const bool dict = read_parent(ctx, node, &num, &next);
        auto learnt = num ? tree.climbed_at.find(num) : tree.climbed_at.end();
        if (!dict || learnt != tree.climbed_at.end() || (num && !met.insert(num).second)) {
            if (dict && learnt != tree.climbed_at.end()) above = &tree.climbed[learnt->second];
            pdf_drop_obj(ctx, node);
            pdf_drop_obj(ctx, next);
            break;
        }
        try {
            chain.nodes.push_back(node);
            chain.nums.push_back(num);
        } catch (...) {
            if (chain.nodes.empty() || chain.nodes.back() != node) pdf_drop_obj(ctx, node);
            pdf_drop_obj(ctx, next);
            throw;
        }
        node = next;
    }
    // What each node hands down, from the top of the chain to the page's parent.
    for (size_t i = chain.nodes.size(); i-- > 0;) {
        InheritedAttributes own;
        for (int k = 0; k < 4; ++k) {
            pdf_obj* value = entry_of(ctx, chain.nodes[i], inherited_key(k));
            own.values[k] = pdf_keep_obj(ctx, value ? value : above->values[k]);
        }
        try {
            tree.climbed.push_back(own);
        } catch (...) {
            for (pdf_obj* o : own.values) pdf_drop_obj(ctx, o);
            throw;
        }
        above = &tree.climbed.back();
        if (chain.nums[i]) tree.climbed_at[chain.nums[i]] = tree.climbed.size() - 1;
    }
    return *above;
}

pdf_obj* page_view(fz_context* ctx, const PageTree& tree, int number, const InheritedAttributes* inherited) {
    if (number < 0 || size_t(number) >= tree.pages.size() || !tree.leaves)
        fz_throw(ctx, FZ_ERROR_GENERIC, "the page list names no page here");
    pdf_obj* page = pdf_array_get(ctx, tree.leaves, number);
    if (page_object_missing(ctx, page)) fz_throw(ctx, FZ_ERROR_GENERIC, "the page list names no page here");
    // MuPDF's lookup would take a dictionary of no /Type with /Kids and no /MediaBox for a node:
    // the walk never lists one as a page, but MuPDF may have rebuilt the file since.
    if (!pdf_dict_get(ctx, page, PDF_NAME(Type)) && pdf_dict_get(ctx, page, PDF_NAME(Kids)) &&
        !pdf_dict_get(ctx, page, PDF_NAME(MediaBox)))
        fz_throw(ctx, FZ_ERROR_GENERIC, "the page list names no page here");
    pdf_obj* view = pdf_copy_dict(ctx, page);
    fz_try(ctx) {
        pdf_dict_del(ctx, view, PDF_NAME(Parent));
        const PageRef& ref = tree.pages[size_t(number)];
        const InheritedAttributes* from = inherited;
        if (!from && ref.node >= 0 && size_t(ref.node) < tree.nodes.size()) from = &tree.nodes[size_t(ref.node)];
        if (from) {
            for (int k = 0; k < 4; ++k)
                if (from->values[k] && !pdf_dict_get(ctx, view, inherited_key(k)))
                    pdf_dict_put(ctx, view, inherited_key(k), from->values[k]);
        }
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, view);
        fz_rethrow(ctx);
    }
    return view;
}

pdf_page* load_page_view(fz_context* ctx, pdf_document* doc, pdf_obj* view) {
    // MuPDF's page loader finds page 0 from the trailer: for the time of the load the document's
    // trailer is a copy whose catalog (a copy too) holds a page tree of one node whose one kid is
    // the view. The copies belong to no object of the document, so putting them together edits
    // nothing, and swapping the trailer back is no edit either: MuPDF throws away the appearances
    // it made for the page's annotations (form fields without one, say) once the document is
    // edited after the load, and keeps them here for the page's life.
    pdf_obj* trailer = nullptr;  // the document's own, held while the copy stands in for it
    pdf_obj* stand_in = nullptr;
    pdf_obj* catalog = nullptr;
    pdf_obj* holder = nullptr;
    pdf_obj* placed = nullptr;   // the stand-in, once the document's section holds it
    pdf_xref* sections = nullptr;
    int base = 0;
    fz_page* page = nullptr;
    const int repaired = was_repaired(ctx, doc);
    Failure fail;
    fz_var(trailer);
    fz_var(stand_in);
    fz_var(catalog);
    fz_var(holder);
    fz_var(placed);
    fz_var(sections);
    fz_var(base);
    fz_var(page);
    fz_try(ctx) {
        pdf_obj* own = pdf_trailer(ctx, doc);
        pdf_obj* root = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, own, PDF_NAME(Root)));
        if (!pdf_is_dict(ctx, own) || !pdf_is_dict(ctx, root)) fz_throw(ctx, FZ_ERROR_GENERIC, "the file has no catalog");
        holder = pdf_new_dict(ctx, doc, 3);
        pdf_dict_put(ctx, holder, PDF_NAME(Type), PDF_NAME(Pages));
        pdf_dict_put_int(ctx, holder, PDF_NAME(Count), 1);
        pdf_array_push(ctx, pdf_dict_put_array(ctx, holder, PDF_NAME(Kids), 1), view);
        catalog = pdf_copy_dict(ctx, root);
        pdf_dict_put(ctx, catalog, PDF_NAME(Pages), holder);
        stand_in = pdf_copy_dict(ctx, own);
        pdf_dict_put(ctx, stand_in, PDF_NAME(Root), catalog);
        // The section's own reference to its trailer is held here meanwhile, and the stand-in's
        // given to the section.
        sections = doc->xref_sections;
        base = doc->xref_base;
        trailer = own;
        sections[base].trailer = placed = stand_in;
        stand_in = nullptr;
        page = pdf_load_page_imp(ctx, &doc->super, 0, 0);
    }
    fz_catch(ctx) { fail.take(ctx); }
    if (trailer) {
        // The document's trailer back, unless MuPDF rebuilt the file during the load: the
        // sections the stand-in went into are then kept aside, and the document has a trailer
        // of its rebuilding.
        if (was_repaired(ctx, doc) == repaired && doc->xref_sections == sections && doc->xref_base == base &&
            sections[base].trailer == placed) {
            pdf_drop_obj(ctx, placed);
            sections[base].trailer = trailer;
        } else {
            pdf_drop_obj(ctx, trailer);
        }
    }
    pdf_drop_obj(ctx, stand_in);
    pdf_drop_obj(ctx, catalog);
    pdf_drop_obj(ctx, holder);
    if (fail.code) fz_throw(ctx, fail.code, "%s", fail.message);
    return reinterpret_cast<pdf_page*>(page);
}

}  // namespace orvant::pdf
