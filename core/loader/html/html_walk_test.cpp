/*
 * Checks that a page parsed with its plain table rows packed walks to the same records, in both
 * loaders, as the page parsed in full. Each road's output, its records or its WalkError message,
 * is written out with host::repr, so the two parses compare as a single string, order included.
 * The pages cover headers and captions, spans with odd values, nested tables, entities and white
 * space, empty rows, unclosed cells, stray rows outside a table, and tables inside svg and lists;
 * each is walked under three removal tests.
 */
#include "loader/html/html_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "host/host_rules.h"
#include "loader/html/flat/html_flat_loader.h"
#include "loader/html/nested/html_nested_base_handler.h"
#include "loader/html/utils/removed_components.h"
#include "model/metadata_keys.h"
#include "platform/html/html_document.h"

namespace {

using namespace orvant;
using namespace orvant::loader::html;

// What each road gives for a page, written out (order kept), failures as their messages.
std::string flat_records(std::string_view page, bool packed, const RemovedTest& removed) {
    // Built once and shared by every call; the page's own size is passed with it to the flat walk.
    static const model::Metadata head = model::declared_metadata("p", "html", "t");
    List out;
    // Only WalkError is caught, so a refusal becomes part of the compared output while any other
    // exception fails the test.
    try {
        auto doc = orvant::html::Document::parse(page, "p", packed);
        flat::TagNames names;
        for (const auto& r : flat::extract_html_element(doc, body_elements(*doc), head, removed,
                                                        page.size(), &names))
            out.items.push_back(model::to_value(r.to_record()));
    } catch (const WalkError& e) {
        // The message carries the nesting level, so both parses must fail at the same level to
        // compare equal.
        out.items.push_back(Value(e.message()));
    }
    return host::repr(Value(std::move(out)));
}

std::string nested_records(std::string_view page, bool packed, const RemovedTest& removed) {
    List out;
    try {
        auto doc = orvant::html::Document::parse(page, "p", packed);
        out.items = nested::get_element_content(doc, body_elements(*doc), removed, "p", true);
    } catch (const WalkError& e) {
        out.items.push_back(Value(e.message()));
    }
    return host::repr(Value(std::move(out)));
}

}  // namespace

// Both walks give the same records, byte for byte, from a page whose plain table rows are packed
// as from the page parsed in full, whatever the rows hold and whatever the removal rules drop.
TEST(PackedRowsWalk, BothRoadsGiveTheSameRecordsFromPackedRows) {
    // Static, so the capture-free lambda below can reach the default rules.
    static const RemovalRules rules;
    const RemovedTest defaults = [](const char* tag, const std::optional<std::string>& cls) {
        std::optional<std::string_view> t, c;
        if (tag) t = tag;
        if (cls) c = *cls;
        return is_removed_component(t, c, &rules);
    };
    // Drops every header cell, so rows lose cells in both parses.
    const RemovedTest drops_th = [](const char* tag, const std::optional<std::string>&) {
        return tag && !std::strcmp(tag, "th");
    };
    // Throws at the first td either parse meets, so both must refuse at the same place with the
    // same message.
    const RemovedTest fails_on_td = [](const char* tag, const std::optional<std::string>&) -> bool {
        if (tag && !std::strcmp(tag, "td")) throw std::runtime_error("no td here");
        return false;
    };
    const char* pages[] = {
        "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
        "<table id=\"t\"><caption>cap</caption><thead><tr><th>h1</th><th>h2</th></tr></thead>"
        "<tbody><tr><td>a</td><td>b</td></tr></tbody><tfoot><tr><td>f</td><td>g</td></tr></tfoot></table>",
        "<table><tr><th>h</th><td>a</td></tr><tr><th>only</th><th>th</th></tr></table>",
        "<table><tr><td rowspan=\"2\" colspan=\"2\">big</td><td>a</td></tr><tr><td>b</td></tr>"
        "<tr><td colspan=\"x\">bad</td><td rowspan=\"0\">z</td></tr></table>",
        "<table><tr><td><b>bold</b> and <i>it</i></td><td>a<br>b</td><td><p>p</p><div>d</div></td></tr>"
        "<tr><td>plain</td></tr></table>",
        "<table><tr><td>outer<table><tr><td>inner</td><th>ih</th></tr></table></td></tr>"
        "<tr><th><div><table><tr><td>deep</td></tr></table></div></th></tr></table>",
        "<table><tr><td>a &amp; b &lt;c&gt;&nbsp;&#233;</td><td> \n spaced \t out \n</td><td></td><th/></tr>"
        "<tr></tr><tr> </tr></table>",
        "<table><tr class=\"nav\"><td class=\"x\">a</td><td>b</td></tr><tr><td>c</td></tr></table>",
        "<table><tr><td>a<td>b<tr><th>c<th>d</table><p>after</p>",
        "<div><tr><td>stray</td></tr></div><table><tr><td>kept</td></tr></table>",
        "<svg><table><tr><td>in svg</td></tr></table></svg><ul><li>x<table><tr><td>in list</td></tr></table></li></ul>",
        "<table><tr><td>1</td></tr></table><table><tr><td rowspan=\"0\" colspan=\"1000\">x</td></tr>"
        "<tr><td>r</td></tr></table>",
    };
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        // Each page is crossed with each removal test and checked in both loaders.
        for (const RemovedTest* removed : {&defaults, &drops_th, &fails_on_td}) {
            EXPECT_EQ(flat_records(page, true, *removed), flat_records(page, false, *removed));
            EXPECT_EQ(nested_records(page, true, *removed), nested_records(page, false, *removed));
        }
    }
}
