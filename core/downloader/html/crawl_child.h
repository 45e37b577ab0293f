// The crawl child's tie to its parent: a crawl child whose caller has gone (killed, crashed) has
// no one to hand its result to, so it ends too instead of crawling on.
#pragma once

#include <sys/types.h>

namespace orvant::downloader {

// Called in a freshly forked crawl child. `parent` is the caller's process id as the caller saw it
// before the fork; `lifeline` is the read end of a pipe whose write end only the caller holds.
// The child ends (status 1, without unwinding) when the parent ends: by the parent-death signal
// (Linux), at once when the parent is already gone, and, on every system, when the lifeline reads
// end of input.
void end_with_parent(pid_t parent, int lifeline);

}  // namespace orvant::downloader
