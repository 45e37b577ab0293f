// libFuzzer entry point: bytes as a PDF file through the local PDF loaders' own entry points, as
// the loaders call them: the text-box walk (every page on the page pool, pages found through the
// page tree learnt when the file opens, the table pages recorded on the way), the ruled-table and
// stream-table loaders on what that walk recorded, then, with nothing recorded, the ruled-table
// loader's own walk, the text-inject loader (the word walk and the table finders on the real page
// model) and the PyMuPDF block walk. Errors must come out as the readers' refusals, never as
// crashes, hangs or leaks.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "loader/pdf/pdf_miner_loader.h"
#include "loader/pdf/pdf_plumber_loader.h"
#include "loader/pdf/pymupdf_loader.h"
#include "loader/pdf/tabula_loader.h"
#include "loader/pdf/text_inject_pdf_plumber_loader.h"
#include "platform/pdf/page_model.h"
#include "platform/pdf_tables/table_page_cache.h"
#include "utils/fuzz_support.h"

namespace {

namespace lp = orvant::loader::pdf;

// The loaders read files: each input is written to one that lives in memory alone, opened by its
// /proc path. It has no name in any folder, so nothing is left behind however the run ends.
int input_fd() {
    static const int fd = [] {
        const int made = ::memfd_create("pdf_loader_fuzz", MFD_CLOEXEC);
        if (made < 0) {
            std::perror("pdf_loader_fuzz: memfd_create");
            std::abort();
        }
        return made;
    }();
    return fd;
}

const std::string& input_path() {
    static const std::string path = "/proc/self/fd/" + std::to_string(input_fd());
    return path;
}

bool write_input(const uint8_t* data, size_t size) {
    const int fd = input_fd();
    if (::ftruncate(fd, 0) != 0) return false;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Runs one loader; a refusal is an answer, anything else a fault.
template <class F>
void attempt(F&& load) {
    (void)orvant::fuzz::refusal(std::forward<F>(load));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!write_input(data, size)) return 0;
    const std::string& path = input_path();
    const orvant::model::Metadata base;
    orvant::pdf_tables::clear_table_page_cache();
    size_t records = 0;
    attempt([&] { lp::load_text_boxes(path, base, [&](orvant::model::Records&& run) { records += run.size(); }); });
    attempt([&] { records += lp::load_ruled_tables(path, base).size(); });
    attempt([&] { records += lp::load_tabula_tables(path, base).size(); });
    orvant::pdf_tables::clear_table_page_cache();
    attempt([&] { records += lp::load_ruled_tables(path, base).size(); });
    orvant::pdf_tables::clear_table_page_cache();
    attempt([&] { records += lp::load_injected_tables(path, base, std::nullopt).size(); });
    attempt([&] { records += lp::load_pages(path, base, true, false).size(); });
    orvant::pdf_tables::clear_table_page_cache();
    return 0;
}
