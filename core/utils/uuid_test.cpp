/*
 * Checks uuid4's text form, that thousands of ids do not repeat, and that a forked child does not
 * reuse the random bytes its parent had buffered.
 */
#include "utils/uuid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

namespace orvant::utils {
namespace {

TEST(Uuid4, CanonicalVersionFourText) {
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::regex_match(uuid4(), form));
}

TEST(Uuid4, NoRepeatsAcrossManyIds) {
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) seen.insert(uuid4());
    EXPECT_EQ(seen.size(), 20000u);
}

TEST(Uuid4, ForkedChildDoesNotRepeatItsParentsIds) {
    (void)uuid4();  // the parent holds buffered random bytes
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child inherits the parent's buffer; fill must notice the new process id and refill.
        std::string id = uuid4();
        ssize_t w = write(fds[1], id.data(), id.size());
        _exit(w == static_cast<ssize_t>(id.size()) ? 0 : 1);
    }
    std::string parent = uuid4();
    char buf[36];
    ASSERT_EQ(read(fds[0], buf, sizeof buf), 36);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    close(fds[1]);
    // Had the child reused the inherited bytes, its id would equal the parent's next one.
    EXPECT_NE(std::string(buf, 36), parent);
}

}  // namespace
}  // namespace orvant::utils
