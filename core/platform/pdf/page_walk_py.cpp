#include "platform/pdf/page_walk.h"
#include "python/gil.h"
#include "python/module.h"

ORVANT_BINDINGS(pdf_page_walk, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.pdf");
    sub.def("page_pool_threads", &orvant::pdf::page_pool_threads,
            "Threads of the process-wide pool that reads PDF pages.");
    sub.def("page_pool_idle", &orvant::pdf::page_pool_idle,
            "Whether the PDF page pool has no walk and each of its threads waits for one.");
    sub.def("pages_walked", &orvant::pdf::pages_walked,
            "PDF pages read by the page walks since the process started.");
    // Walks in flight when the interpreter starts to exit stop, so their threads are out of the
    // pool's work before the runtime ends them.
    orvant::pybind::on_host_exit(&orvant::pdf::stop_walks);
}
