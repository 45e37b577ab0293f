#include "downloader/html/crawl_child.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <poll.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace orvant::downloader {

void end_with_parent(pid_t parent, int lifeline) {
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // The parent may have ended between the fork and the line above: the signal is then never
    // sent, and the child has been handed to another process already.
    if (getppid() != parent) _exit(1);
    if (lifeline < 0) return;
    std::thread([lifeline] {
        pollfd watch{lifeline, POLLIN, 0};
        for (;;) {
            int r = poll(&watch, 1, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                _exit(1);
            }
            if (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) _exit(1);
            if (watch.revents & POLLIN) {
                char byte;
                ssize_t n = read(lifeline, &byte, 1);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) _exit(1);
            }
        }
    }).detach();
}

}  // namespace orvant::downloader
