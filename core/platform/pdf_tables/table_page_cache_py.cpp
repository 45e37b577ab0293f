/*
 * Exposes the table page cache's clear, size and limit functions to Python in the
 * platform.pdf_tables submodule, each with the docstring given here.
 */
#include "platform/pdf_tables/table_page_cache.h"
#include "python/module.h"

ORVANT_BINDINGS(pdf_table_page_cache, 30) {
    auto sub = orvant::pybind::submodule(m, "platform.pdf_tables");
    sub.def("clear_table_page_cache", &orvant::pdf_tables::clear_table_page_cache,
            "Forgets the table pages kept of the files the text loaders read.");
    sub.def("table_page_cache_bytes", &orvant::pdf_tables::table_page_cache_bytes,
            "Bytes the table page cache holds now.");
    sub.def("table_page_cache_limit", &orvant::pdf_tables::table_page_cache_limit,
            "Bytes the table page cache holds at most.");
}
