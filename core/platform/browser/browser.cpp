#include "platform/browser/browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <utility>

#include "utils/json.h"

extern char** environ;

namespace orvant::browser {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_of(double timeout) {
    if (timeout <= 0) return Clock::time_point::max();
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
}

const Value kNone;

const std::string& str_field(const Value& v, const char* key) {
    static const std::string empty;
    if (!v.is_dict()) return empty;
    const Value* f = v.as_dict().find(key);
    return f != nullptr && f->is_str() ? f->as_str() : empty;
}

const Value& field(const Value& v, const char* key) {
    if (!v.is_dict()) return kNone;
    const Value* f = v.as_dict().find(key);
    return f != nullptr ? *f : kNone;
}

// The events a page's calls wait for; all others are dropped as they come.
bool kept_event(const std::string& method, const Value& params) {
    if (method == "Page.loadEventFired" || method == "Target.detachedFromTarget") return true;
    return method == "Network.responseReceived" && str_field(params, "type") == "Document";
}

constexpr std::size_t kMaxKeptEvents = 1000;  // per session

// The fd the browser holds the guardian's lifeline on (3 and 4 are its protocol pipe).
constexpr int kLifelineFd = 5;

// Once it is to end the browser, the guardian asks every process of it to end with SIGTERM, sends
// SIGKILL to those still there after kEndGrace, and stops waiting for those still there after
// kEndBound (a process stuck in the kernel), seconds.
constexpr int kEndGrace = 5;
constexpr int kEndBound = 10;
// How long close() waits for the guardian: beyond kEndBound, the time the profile's removal takes.
constexpr double kGuardianBound = 30.0;

// A pipe whose ends are close-on-exec and numbered 10 or more, out of the way of the fds the
// children get theirs as; false with errno set when it cannot be made.
bool pipe_above(int fds[2]) {
    int made[2];
    if (pipe2(made, O_CLOEXEC) != 0) return false;
    fds[0] = fcntl(made[0], F_DUPFD_CLOEXEC, 10);
    fds[1] = fcntl(made[1], F_DUPFD_CLOEXEC, 10);
    int dup_errno = errno;
    ::close(made[0]);
    ::close(made[1]);
    if (fds[0] >= 0 && fds[1] >= 0) return true;
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    fds[0] = fds[1] = -1;
    errno = dup_errno;
    return false;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The browser's start in the guardian: its standard streams on /dev/null, in a process group of its
// own, no signal blocked and SIGPIPE at its default, with the descriptors of `given` (each one of
// ours numbered 10 or more, and the number the browser gets it as) and no other: a descriptor its
// caller opened without close-on-exec would otherwise live on in it. Made before the guardian is
// forked, as the guardian may not allocate.
struct Spawn {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;

    explicit Spawn(std::initializer_list<std::pair<int, int>> given) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int first_closed = 3;
        for (const auto& [ours, as] : given) {
            posix_spawn_file_actions_adddup2(&actions, ours, as);
            first_closed = std::max(first_closed, as + 1);
        }
        posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
        posix_spawnattr_init(&attr);
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;
};

// The guardian's shell, given the profile as $0, the browser's pid as $1 (0 if it did not start),
// the grace and the bound in hundredths of a second as $2 and $3, the read end of the caller's
// watch pipe on fd 3 and of the browser's lifeline on fd 4. It waits until either pipe ends: the
// caller has gone or closes the browser, or the browser has ended (a reader of each writes a line
// once its pipe ends; the first line ends the wait). Then it asks each process of the browser to
// end: the browser's process group while the browser is still its child (and so the group still
// the browser's), and every living process whose parent it is, which, as it is a subreaper, each
// process of the browser whose parent ends becomes (the reader left waiting too), found in /proc
// with builtins only; SIGKILL for those still there after the grace. Once it has no living child
// left, or at the bound, it removes the profile, and before it the browser's socket folder, which a
// browser that is not closed leaves in the temporary folder, when the profile's SingletonSocket
// links to one (the same rule as own_socket_folder's). Its tools it runs by their paths, whatever
// the caller's PATH.
constexpr const char* kGuardianScript = R"sh(IFS=' '
{ { while read -r _; do :; done <&3; echo; } 4<&- &
  { while read -r _; do :; done <&4; echo; } 3<&- & } | read -r _
exec 3<&- 4<&-
now() { read -r u _ < /proc/uptime; u=${u%.*}${u#*.}; }
ask() { case $asked in *" $1/$sig "*) ;; *) kill -s $sig -- $1 2>/dev/null; asked="$asked$1/$sig ";; esac; }
b=$1 grace=$2 bound=$3 sig=TERM asked=' '
now; t0=$u
while :; do
  now
  [ $((u - t0)) -lt $bound ] || break
  [ $((u - t0)) -lt $grace ] || sig=KILL
  if [ "$b" -gt 0 ] && { read -r l < /proc/$b/stat; } 2>/dev/null && set -- ${l##*) } && [ "$2" = $$ ]; then
    ask -$b
  fi
  n=0
  for f in /proc/[0-9]*/stat; do
    { read -r l < "$f"; } 2>/dev/null || continue
    set -- ${l##*) }
    [ "$2" = $$ ] || continue
    case $1 in Z|X) continue;; esac
    p=${f#/proc/}; ask ${p%/stat}; n=1
  done
  [ $n = 1 ] || break
  /bin/sleep 0.05
done
t=${0%/*} s=$(/bin/readlink -- "$0/SingletonSocket" 2>/dev/null); d=${s%/SingletonSocket}
case $d in "$t"/org.chromium.Chromium.[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9])
  if [ "$s" = "$d/SingletonSocket" ] && [ -d "$d" ] && ! [ -L "$d" ] && [ -O "$d" ] && [ -S "$s" ] && ! [ -L "$s" ]; then
    own=1
    for e in "$d"/* "$d"/.*; do
      case ${e##*/} in
        .|..|SingletonSocket) ;;
        SingletonCookie) [ -L "$e" ] || own=0;;
        *) if [ -e "$e" ] || [ -L "$e" ]; then own=0; fi;;
      esac
    done
    [ $own = 1 ] && /bin/rm -f -- "$s" "$d/SingletonCookie" && /bin/rmdir -- "$d"
  fi;;
esac
exec /bin/rm -rf -- "$0"
)sh";

// What the guardian works with, all made before it is forked.
struct GuardianPlan {
    const char* browser = nullptr;
    char* const* browser_argv = nullptr;
    const Spawn* spawn = nullptr;
    char** shell_argv = nullptr;  // the guardian's shell, the browser's pid ([4]) for the guardian to fill in
    int watch = -1;       // read end; end of input once the caller has gone or closes the browser
    int lifeline = -1;    // read end; end of input once the browser has ended
    int lifeline_w = -1;  // for the browser
    int child_in = -1, child_out = -1;  // for the browser
    int report = -1;      // write end; the browser's pid, or minus the error of its start
};

double seconds_since(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The guardian of the profile folder, a child forked from the caller: it starts the browser, so
// that the browser is its child, and at once becomes the guardian's shell (kGuardianScript), so
// that it keeps none of the caller's memory for the browser's lifetime. It is a subreaper, which
// it stays through the exec: it becomes the parent of each process of the browser whose own
// parent ends (chromium's zygotes, renderers and helpers, some of which outlive the browser's first
// process and write into the profile), so that none is left to make the folder again once it is
// removed. The caller may have other threads: up to the exec it makes system calls only.
[[noreturn]] void guard(const GuardianPlan& plan) {
    // Out of the caller's process group, that no signal for it reaches this one.
    setpgid(0, 0);
    // No handler of the caller's: each signal at its default, and none blocked. A report to a
    // caller that has gone fails instead of raising SIGPIPE.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int signum = 1; signum < NSIG; ++signum) {
        action.sa_handler = signum == SIGPIPE ? SIG_IGN : SIG_DFL;
        sigaction(signum, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // No descriptor of the caller's but those of the plan.
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; ++fd)
        if (null != fd) dup2(null, fd);
    if (null > 2) ::close(null);
    int kept[] = {plan.watch, plan.lifeline, plan.lifeline_w, plan.child_in, plan.child_out, plan.report};
    std::sort(std::begin(kept), std::end(kept));
    unsigned next = 3;
    for (int fd : kept) {
        if (unsigned(fd) > next) close_range(next, unsigned(fd) - 1, 0);
        next = unsigned(fd) + 1;
    }
    close_range(next, ~0U, 0);

    pid_t browser = -1;
    int rc = posix_spawn(&browser, plan.browser, &plan.spawn->actions, &plan.spawn->attr, plan.browser_argv, environ);
    ::close(plan.child_in);
    ::close(plan.child_out);
    ::close(plan.lifeline_w);  // the browser's alone now
    int64_t report = rc == 0 ? int64_t(browser) : -int64_t(rc);
    while (::write(plan.report, &report, sizeof report) < 0 && errno == EINTR) {
    }
    ::close(plan.report);
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);

    // The browser's pid in decimal, for the shell.
    char digits[24];
    char* first = digits + sizeof digits;
    *--first = '\0';
    pid_t left = rc == 0 ? browser : 0;
    do {
        *--first = char('0' + left % 10);
        left /= 10;
    } while (left > 0);
    plan.shell_argv[4] = first;
    // Not close-on-exec, as the shell is to keep them.
    dup2(plan.watch, 3);
    dup2(plan.lifeline, 4);
    execve(plan.shell_argv[0], plan.shell_argv, environ);
    if (rc == 0) ::kill(-browser, SIGKILL);
    _exit(127);
}

// A pidfd of `pid`, by the system call: glibc 2.36 declares its wrappers without C linkage.
int pidfd_of(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

// What became of a child: still running, ended and not yet reaped (its pid, and the number of its
// process group, still taken), or gone (reaped already, as when the caller ignores SIGCHLD).
enum class Child { running, ended, gone };

Child child_state(pid_t pid, bool* ended_well = nullptr) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid != pid) return Child::running;
            if (ended_well != nullptr) *ended_well = info.si_code == CLD_EXITED && info.si_status == 0;
            return Child::ended;
        }
        if (errno != EINTR) return Child::gone;
    }
}

// Waits for the child `pid` until `seconds` have passed, then ends it with SIGKILL; leaves it
// unreaped. Whether it ended of itself with status 0.
bool ended_well_within(pid_t pid, double seconds) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool well = false;
    for (;;) {
        Child state = child_state(pid, &well);
        if (state == Child::ended) return well;
        if (state == Child::gone) return false;
        if (seconds_since(start) >= seconds) break;
        usleep(20000);
    }
    ::kill(pid, SIGKILL);
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    return false;
}

// The state, parent and process group of a process, from /proc; false once it has gone.
struct ProcStat {
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
};

bool proc_stat(pid_t pid, ProcStat& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    auto name_end = line.rfind(')');  // the name may hold anything, a ')' too
    if (name_end == std::string::npos) return false;
    long parent = 0, group = 0;
    if (std::sscanf(line.c_str() + name_end + 1, " %c %ld %ld", &out.state, &parent, &group) != 3) return false;
    out.parent = pid_t(parent);
    out.group = pid_t(group);
    return true;
}

// Whether one of the arguments of a process's command line is `argument`; the line is read up to a
// bound far beyond the browser's.
bool carries(pid_t pid, const std::string& argument) {
    constexpr std::size_t kMaxCommandLine = std::size_t{1} << 20;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string line;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(chunk, std::size_t(n));
        if (line.size() > kMaxCommandLine) break;
    }
    ::close(fd);
    for (std::size_t at = 0; at < line.size();) {
        std::size_t end = std::min(line.find('\0', at), line.size());
        if (line.compare(at, end - at, argument) == 0) return true;
        at = end + 1;
    }
    return false;
}

// The living processes (zombies left out) of the process group `group`.
std::vector<pid_t> living_in_group(pid_t group) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        ProcStat st;
        if (pid <= 0 || *end != '\0' || !proc_stat(pid_t(pid), st)) continue;
        if (st.group == group && st.state != 'Z' && st.state != 'X') found.push_back(pid_t(pid));
    }
    closedir(proc);
    return found;
}

// Sends `signum` to `pid` if it is still in the process group `group` and carries `argument`:
// through a pidfd, so that it is the process found, not another that took its pid since.
void signal_checked(pid_t pid, pid_t group, const std::string& argument, int signum) {
    int fd = pidfd_of(pid);
    if (fd < 0) return;
    ProcStat st;
    if (proc_stat(pid, st) && st.group == group && carries(pid, argument))
        syscall(SYS_pidfd_send_signal, fd, signum, nullptr, 0);
    ::close(fd);
}

// What the guardian does to the browser, for a browser whose guardian is gone (killed, out of
// memory): asks each process of the browser's process group `group` to end, SIGKILL after
// kEndGrace, and returns once none of them is left alive, or at kEndBound, seconds. The group is
// the browser's for sure while the browser's first process lives (`leader`, its pidfd, tells) and
// stays so while any process is in it, which each round, a short while apart, finds: its number
// cannot have gone to another group in between. When the first process has already ended, the
// number may have gone to another group since: then only those of its processes whose command line
// names the profile are taken for the browser's, each asked on its own.
void end_orphaned_browser(pid_t group, int leader, const std::string& profile) {
    pollfd ended{leader, POLLIN, 0};
    const bool sure = leader >= 0 && ::poll(&ended, 1, 0) == 0;
    const std::string named = "--user-data-dir=" + profile;
    std::set<pid_t> termed;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const double spent = seconds_since(start);
        const int signum = spent < kEndGrace ? SIGTERM : SIGKILL;
        std::vector<pid_t> living = living_in_group(group);
        if (!sure)
            living.erase(std::remove_if(living.begin(), living.end(), [&](pid_t p) { return !carries(p, named); }),
                         living.end());
        if (living.empty() || spent >= kEndBound) return;
        if (sure) {
            if (signum == SIGKILL || termed.insert(group).second) ::kill(-group, signum);
        } else {
            for (pid_t p : living)
                if (signum == SIGKILL || termed.insert(p).second) signal_checked(p, group, named, signum);
        }
        usleep(50000);
    }
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string base64_decode(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        if (c == '\n' || c == '\r') continue;
        int d = digit(c);
        if (d < 0) throw BrowserError("The browser sent data that is not Base64");
        acc = (acc << 6) | uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string own_socket_folder(const std::string& profile) {
    const std::string link = profile + "/SingletonSocket";
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || std::size_t(n) >= sizeof target) return {};
    const std::string socket(target, std::size_t(n));
    const std::string parent = std::filesystem::path(profile).parent_path().string() + "/";
    const std::string prefix = parent + "org.chromium.Chromium.", suffix = "/SingletonSocket";
    // parent/org.chromium.Chromium.XXXXXX/SingletonSocket, the X six letters or digits
    if (socket.size() != prefix.size() + 6 + suffix.size() || socket.compare(0, prefix.size(), prefix) != 0 ||
        socket.compare(prefix.size() + 6, suffix.size(), suffix) != 0 ||
        !std::all_of(socket.begin() + long(prefix.size()), socket.begin() + long(prefix.size() + 6), ascii_alnum))
        return {};
    const std::string folder = socket.substr(0, socket.size() - suffix.size());
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return {};
    bool own = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "SingletonSocket") continue;
        own = own && name == "SingletonCookie" && ::lstat((folder + "/" + name).c_str(), &st) == 0 &&
              S_ISLNK(st.st_mode);
    }
    closedir(dir);
    return own ? folder : std::string();
}

Browser::Browser(const LaunchOptions& options) : options_(options) {
    namespace fs = std::filesystem;
    std::string templ = (fs::temp_directory_path() / "orvant-browser-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw BrowserError(std::string("Cannot make a browser profile folder: ") + std::strerror(errno));
    profile_ = templ;

    // The caller keeps to_browser_, from_browser_, watch_ and the report's read end; the guardian
    // the others, the browser's ends of which it hands on to the browser.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, lifeline[2] = {-1, -1}, watch[2] = {-1, -1},
        report[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, lifeline, watch, report}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if (!pipe_above(in_pipe) || !pipe_above(out_pipe) || !pipe_above(lifeline) || !pipe_above(watch) ||
        !pipe_above(report)) {
        int err = errno;
        close_all();
        fs::remove_all(profile_);
        throw BrowserError(std::string("Cannot make a pipe to the browser: ") + std::strerror(err));
    }

    std::vector<std::string> args = {options_.executable};
    if (options_.headless) args.push_back("--headless");
    if (geteuid() == 0) args.push_back("--no-sandbox");
    for (const char* a : {"--disable-gpu", "--disable-quic", "--no-first-run", "--no-default-browser-check",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--disable-dev-shm-usage", "--disable-extensions", "--mute-audio",
                          "--remote-debugging-pipe"})
        args.emplace_back(a);
    args.push_back("--user-data-dir=" + profile_);
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string sh = "/bin/sh", flag = "-c", script = kGuardianScript, folder = profile_,
                grace = std::to_string(kEndGrace * 100), bound = std::to_string(kEndBound * 100);
    char* shell[] = {sh.data(), flag.data(), script.data(), folder.data(), nullptr, grace.data(), bound.data(), nullptr};
    Spawn spawn({{in_pipe[0], 3}, {out_pipe[1], 4}, {lifeline[1], kLifelineFd}});
    GuardianPlan plan;
    plan.browser = options_.executable.c_str();
    plan.browser_argv = argv.data();
    plan.spawn = &spawn;
    plan.shell_argv = shell;
    plan.watch = watch[0];
    plan.lifeline = lifeline[0];
    plan.lifeline_w = lifeline[1];
    plan.child_in = in_pipe[0];
    plan.child_out = out_pipe[1];
    plan.report = report[1];

    pid_t guardian = fork();
    if (guardian == 0) guard(plan);
    if (guardian < 0) {
        int err = errno;
        close_all();
        fs::remove_all(profile_);
        throw BrowserError(std::string("Cannot start the profile's guardian: ") + std::strerror(err));
    }
    guardian_ = guardian;
    setpgid(guardian, guardian);  // as it does itself, before any signal for our group comes
    for (int* end : {&in_pipe[0], &out_pipe[1], &lifeline[0], &lifeline[1], &watch[0], &report[1]}) close_fd(*end);
    to_browser_ = in_pipe[1];
    from_browser_ = out_pipe[0];
    watch_ = watch[1];

    // The guardian tells the browser's pid, or why it could not start it.
    int64_t told = 0;
    std::size_t got = 0;
    auto deadline = deadline_of(options_.launch_timeout);
    while (got < sizeof told) {
        pollfd ready{report[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        int polled = ::poll(&ready, 1, int(std::min<long long>(left, 1000)));
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) continue;
        ssize_t n = ::read(report[0], reinterpret_cast<char*>(&told) + got, sizeof told - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    close_fd(report[0]);
    if (got < sizeof told || told <= 0) {
        close();
        if (got < sizeof told) throw BrowserError("Cannot start the browser " + options_.executable);
        throw BrowserError("Cannot start the browser " + options_.executable + ": " + std::strerror(int(-told)));
    }
    pid_ = long(told);
    // The browser's pidfd, by which close() tells whether the browser's process group is still its
    // own once the guardian is gone; taken while the browser is the guardian's child, so that it is
    // the browser's.
    leader_ = pidfd_of(pid_t(pid_));
    ProcStat browser;
    if (leader_ >= 0 && !(proc_stat(pid_t(pid_), browser) && browser.parent == guardian)) close_fd(leader_);
    reader_thread_ = std::thread([this] { reader(); });
    try {
        Value r = command("Target.createBrowserContext", Value(Dict{}), "", options_.launch_timeout);
        context_ = str_field(r, "browserContextId");
        if (context_.empty()) throw BrowserError("The browser gave no browser context");
    } catch (...) {
        close();
        throw;
    }
}

Browser::~Browser() {
    try {
        close();
    } catch (...) {
    }
}

void Browser::reader() {
    std::string buffer;
    char chunk[1 << 16];
    for (;;) {
        // Helpers of a killed browser could keep the pipe open: the reader also ends on close().
        pollfd ready{from_browser_, POLLIN, 0};
        int polled = ::poll(&ready, 1, 200);
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            if (stopping_) {
                fail_all("The browser is closed");
                return;
            }
            continue;
        }
        ssize_t n = ::read(from_browser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail_all("The browser has exited");
            return;
        }
        std::size_t scan = buffer.size();
        buffer.append(chunk, std::size_t(n));
        std::size_t start = 0;
        for (std::size_t i = scan; i < buffer.size(); ++i) {
            if (buffer[i] != '\0') continue;
            std::string_view text(buffer.data() + start, i - start);
            start = i + 1;
            Value msg;
            try {
                msg = json::loads(text);
            } catch (const std::exception&) {
                continue;  // not a message of the protocol: skipped
            }
            if (!msg.is_dict()) continue;
            const Value& id = field(msg, "id");
            if (!id.is_int() && str_field(msg, "method") == "Page.javascriptDialogOpening") {
                // alert(), confirm(), prompt() and the like would hold the page until answered:
                // each is dismissed at once, as the browser automation libraries do by default.
                Dict params;
                params.set("accept", Value(false));
                try {
                    send("Page.handleJavaScriptDialog", Value(std::move(params)), str_field(msg, "sessionId"), true);
                } catch (const BrowserError&) {
                    // The browser is going away; the page's own calls will tell.
                }
                continue;
            }
            std::lock_guard<std::mutex> lock(mu_);
            if (id.is_int()) {
                if (unanswered_.erase(id.as_int()) == 0) answers_[id.as_int()] = std::move(msg);
            } else {
                const std::string& method = str_field(msg, "method");
                if (!kept_event(method, field(msg, "params"))) continue;
                auto& queue = events_[str_field(msg, "sessionId")];
                if (queue.size() >= kMaxKeptEvents) queue.pop_front();
                queue.push_back(std::move(msg));
            }
            cv_.notify_all();
        }
        buffer.erase(0, start);
        if (buffer.size() > options_.max_message_bytes) {
            fail_all("The browser sent a message larger than the limit");
            return;
        }
    }
}

void Browser::fail_all(const std::string& why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!dead_) {
        dead_ = true;
        death_ = why;
    }
    cv_.notify_all();
}

bool Browser::alive() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !dead_;
}

std::size_t Browser::open_pages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_.size();
}

int64_t Browser::send(const std::string& method, Value params, const std::string& session, bool unanswered) {
    int64_t id;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (dead_) throw BrowserError(death_);
        id = next_id_++;
        if (unanswered) unanswered_.insert(id);
    }
    Dict message;
    message.set("id", Value(id));
    message.set("method", Value(method));
    message.set("params", std::move(params));
    if (!session.empty()) message.set("sessionId", Value(session));
    std::string text = json::dumps(Value(std::move(message)), -1, false);
    text.push_back('\0');
    {
        std::lock_guard<std::mutex> lock(write_mu_);
        // A browser that has gone away must give an error here, not a SIGPIPE to the process.
        sigset_t pipe_signal, old_mask;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
        std::size_t done = 0;
        bool broken = false;
        while (done < text.size()) {
            ssize_t n = ::write(to_browser_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken = true;
                break;
            }
            done += std::size_t(n);
        }
        if (broken) {
            const timespec no_wait{0, 0};
            sigtimedwait(&pipe_signal, nullptr, &no_wait);  // drop the SIGPIPE raised for this write
        }
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        if (broken) {
            fail_all("The browser has exited");
            throw BrowserError("The browser has exited");
        }
    }
    return id;
}

Value Browser::command(const std::string& method, Value params, const std::string& session, double timeout) {
    int64_t id = send(method, std::move(params), session, false);
    auto deadline = deadline_of(timeout);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        auto it = answers_.find(id);
        if (it != answers_.end()) {
            Value answer = std::move(it->second);
            answers_.erase(it);
            lock.unlock();
            const Value& error = field(answer, "error");
            if (!error.is_none()) throw BrowserError(method + " failed: " + str_field(error, "message"));
            Value result = field(answer, "result");
            return result;
        }
        if (dead_) throw BrowserError(death_);
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            answers_.erase(id);
            throw BrowserTimeout(method + " timed out after " + std::to_string(timeout) + " s");
        }
    }
}

std::string Browser::session_of(const std::string& page) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(page);
    if (it == sessions_.end()) throw BrowserError("The page is closed");
    return it->second;
}

std::string Browser::new_page(double timeout) {
    Dict p;
    p.set("url", Value("about:blank"));
    p.set("browserContextId", Value(context_));
    std::string target = str_field(command("Target.createTarget", Value(std::move(p)), "", timeout), "targetId");
    if (target.empty()) throw BrowserError("The browser gave no page");
    std::string session;
    try {
        Dict a;
        a.set("targetId", Value(target));
        a.set("flatten", Value(true));
        session = str_field(command("Target.attachToTarget", Value(std::move(a)), "", timeout), "sessionId");
        if (session.empty()) throw BrowserError("The browser gave no session for the page");
        command("Page.enable", Value(Dict{}), session, timeout);
        command("Network.enable", Value(Dict{}), session, timeout);
    } catch (...) {
        Dict c;
        c.set("targetId", Value(target));
        try {
            command("Target.closeTarget", Value(std::move(c)), "", timeout);
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(mu_);
        events_.erase(session);
        throw;
    }
    std::lock_guard<std::mutex> lock(mu_);
    sessions_[target] = session;
    return target;
}

Navigation Browser::navigate(const std::string& page, const std::string& url, double timeout) {
    std::string session = session_of(page);
    auto deadline = deadline_of(timeout);
    {
        std::lock_guard<std::mutex> lock(mu_);
        events_[session].clear();
    }
    Dict p;
    p.set("url", Value(url));
    Value r = command("Page.navigate", Value(std::move(p)), session, timeout);
    const std::string& error = str_field(r, "errorText");
    if (!error.empty()) throw BrowserError("Navigation to " + url + " failed: " + error);
    std::string loader = str_field(r, "loaderId");
    std::string frame = str_field(r, "frameId");

    Navigation nav;
    nav.url = url;
    nav.status = 200;
    bool got_response = false, loaded = false;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        auto& queue = events_[session];
        while (!queue.empty()) {
            Value ev = std::move(queue.front());
            queue.pop_front();
            const std::string& method = str_field(ev, "method");
            const Value& params = field(ev, "params");
            if (method == "Page.loadEventFired") {
                loaded = true;
            } else if (method == "Target.detachedFromTarget") {
                throw BrowserError("The page was closed while loading " + url);
            } else if (method == "Network.responseReceived" && !got_response &&
                       (loader.empty() || str_field(params, "loaderId") == loader) &&
                       (frame.empty() || str_field(params, "frameId") == frame)) {
                const Value& resp = field(params, "response");
                got_response = true;
                if (!str_field(resp, "url").empty()) nav.url = str_field(resp, "url");
                const Value& status = field(resp, "status");
                if (status.is_int()) nav.status = long(status.as_int());
                else if (status.is_float()) nav.status = long(status.as_float());
                const Value& headers = field(resp, "headers");
                if (headers.is_dict()) {
                    for (const auto& [k, v] : headers.as_dict()) {
                        if (!k.is_str() || !v.is_str()) continue;
                        // Repeated headers come joined by line breaks.
                        std::string_view rest = v.as_str();
                        for (;;) {
                            auto nl = rest.find('\n');
                            nav.headers.emplace_back(k.as_str(), std::string(rest.substr(0, nl)));
                            if (nl == std::string_view::npos) break;
                            rest.remove_prefix(nl + 1);
                        }
                    }
                }
            }
        }
        if (loaded) return nav;
        if (dead_) throw BrowserError(death_);
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline)
            throw BrowserTimeout("Navigation to " + url + " timed out after " + std::to_string(timeout) + " s");
    }
}

std::string Browser::content(const std::string& page, double timeout) {
    std::string session = session_of(page);
    Dict p;
    p.set("expression",
          Value("(document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '') + "
                "(document.documentElement ? document.documentElement.outerHTML : '')"));
    p.set("returnByValue", Value(true));
    Value r = command("Runtime.evaluate", Value(std::move(p)), session, timeout);
    if (!field(r, "exceptionDetails").is_none()) throw BrowserError("Cannot read the page's content");
    return str_field(field(r, "result"), "value");
}

void Browser::print_pdf(const std::string& page, const std::string& path, double timeout) {
    std::string session = session_of(page);
    Value r = command("Page.printToPDF", Value(Dict{}), session, timeout);
    std::string pdf = base64_decode(str_field(r, "data"));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot write the PDF to " + path + ": " + std::strerror(errno));
    out.write(pdf.data(), std::streamsize(pdf.size()));
    out.close();
    if (!out) throw std::runtime_error("Cannot write the PDF to " + path);
}

void Browser::close_page(const std::string& page, double timeout) {
    std::string session;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = sessions_.find(page);
        if (it == sessions_.end()) return;
        session = it->second;
        sessions_.erase(it);
        events_.erase(session);
        if (dead_) return;
    }
    Dict p;
    p.set("targetId", Value(page));
    try {
        command("Target.closeTarget", Value(std::move(p)), "", timeout);
    } catch (const BrowserTimeout&) {
        throw;
    } catch (const BrowserError&) {
        // already gone
    }
}

void Browser::close() {
    if (guardian_ > 0) {
        const pid_t guardian = pid_t(guardian_);
        // The guardian may be gone already (killed, out of memory), its browser left running.
        const bool guarded = child_state(guardian) == Child::running;
        bool up;
        {
            std::lock_guard<std::mutex> lock(mu_);
            up = !dead_;
        }
        if (guarded && up && reader_thread_.joinable()) {
            try {
                command("Browser.close", Value(Dict{}), "", 5.0);
            } catch (...) {
            }
        }
        {
            std::lock_guard<std::mutex> lock(write_mu_);
            close_fd(to_browser_);
        }
        // The guardian sees its watch end: it ends the browser and every process of it, waits for
        // them all and removes the profile, then ends itself.
        close_fd(watch_);
        if (!(guarded && ended_well_within(guardian, kGuardianBound))) {
            // It did not: what it left is done here. Its shell's readers are ended (the guardian,
            // not yet reaped, keeps its group's number theirs), then the browser, whose processes
            // now have no parent of ours, and the profile goes only once they have ended.
            if (child_state(guardian) == Child::ended) ::kill(-guardian, SIGKILL);
            if (pid_ > 0) end_orphaned_browser(pid_t(pid_), leader_, profile_);
            std::string socket_folder = own_socket_folder(profile_);
            if (!socket_folder.empty()) {
                for (const char* name : {"/SingletonSocket", "/SingletonCookie"})
                    ::unlink((socket_folder + name).c_str());
                ::rmdir(socket_folder.c_str());
            }
        }
        while (waitpid(guardian, nullptr, 0) < 0 && errno == EINTR) {
        }
        guardian_ = -1;
        pid_ = -1;
    }
    close_fd(leader_);
    if (to_browser_ >= 0) {
        std::lock_guard<std::mutex> lock(write_mu_);
        close_fd(to_browser_);
    }
    stopping_ = true;
    if (reader_thread_.joinable()) reader_thread_.join();
    close_fd(from_browser_);
    fail_all("The browser is closed");
    {
        std::lock_guard<std::mutex> lock(mu_);
        sessions_.clear();
        events_.clear();
    }
    if (!profile_.empty()) {
        // Gone already, unless the guardian could not finish.
        std::error_code ec;
        std::filesystem::remove_all(profile_, ec);
        profile_.clear();
    }
}

}  // namespace orvant::browser
