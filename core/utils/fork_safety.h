// Locks that a child made by fork() finds free.
//
// A child made by fork() has only the thread that forked. A lock another thread of the parent
// held at that moment stays held in the child for ever, and the child's first call that takes it
// never returns (multiprocessing forks by default, often while other threads are at work). The
// locks the core's work takes with the interpreter's lock let go are therefore held across every
// fork: the forking thread takes each one just before the fork, once no other thread holds it, and
// lets it go just after, in the parent and in the child. That covers the core's own locks and the
// process-wide locks of the C libraries it calls that it can reach. A library lock it cannot reach
// is taken only inside a lock of its own held so (time_zone_lock), or, where the calls that take
// it must run side by side, only inside a NoForkInside: the fork waits until no thread is inside
// one.
//
// A lock held across forks must be a leaf: no thread waits, while it holds one, for another such
// lock, for the interpreter's lock (the forking thread holds it) or for another thread. The same
// holds for a NoForkInside, except that one may take such a lock inside (a fork first waits for
// every NoForkInside to end, then takes the locks).
#pragma once

#include <mutex>

namespace orvant::utils {

// Holds a lock across every fork of the process from now on: `lock` runs in the forking thread
// before the fork, `parent` and `child` after it in the parent and in the child (`child` may make
// the lock anew: the child has no other thread). Locks are taken in the order they were
// registered and let go in the reverse order. For static initializers (returns true); at most a
// few dozen locks.
bool hold_across_fork(void (*lock)(), void (*parent)(), void (*child)());

// The lock around every call the core makes, with the interpreter's lock let go, that reads the
// time zone through the C library (localtime_r, strftime, and mktime, which libzip calls for each
// member's date as it opens an archive). Those calls take the C library's own time-zone lock,
// which a fork leaves as it was and no one else can take before it; held across forks, this lock
// keeps the core's threads out of them at every fork.
std::mutex& time_zone_lock();

// A call into a C library whose process-wide lock the core cannot reach: libxml2's (around its
// dictionaries' counts and its hash seed, taken as a parser, a document, an XPath context or a hash
// table is made or freed; iconv's converters take the C library's own), libcurl's set-up lock
// (taken as a transfer handle is made). While one is alive on some thread, no fork is made (the
// forking thread waits for it to end), and none begins on a thread while a fork is being made.
// Nested ones count as one. A few atomic operations on the thread's own counter and a look-up of
// it: cheap beside a parse or a query, not for a call per node.
class NoForkInside {
public:
    NoForkInside();
    ~NoForkInside();
    NoForkInside(const NoForkInside&) = delete;
    NoForkInside& operator=(const NoForkInside&) = delete;
};

}  // namespace orvant::utils
