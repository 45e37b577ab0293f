/*
 * Tests the disk queue against an in-memory model, and checks its files, its budget, empty and
 * binary records, and a folder that cannot be made. Each test gets its own scratch folder, named
 * by process id and test name, made in SetUp and removed in TearDown.
 */
#include "platform/crawl/disk_queue.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace orvant::crawl {
namespace {

namespace fs = std::filesystem;

class DiskQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("disk_queue_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    size_t entries() const {
        size_t n = 0;
        // Counts regular files and folders under dir_, so the queue's own folder is one entry and
        // dir_ itself is none.
        for (const auto& e : fs::recursive_directory_iterator(dir_)) n += e.is_regular_file() || e.is_directory();
        return n;
    }
    fs::path dir_;
};

std::string record(int priority, int n, size_t pad = 0) {
    return std::to_string(priority) + ":" + std::to_string(n) + std::string(pad, 'x');
}

TEST_F(DiskQueueTest, GivesHighestPriorityFirstAndKeepsOrderWithinOne) {
    // Interleaved pushes and pops, with records large enough to cross several segments and
    // buffers: the result must match an in-memory priority queue with FIFO order per priority.
    DiskQueue q(dir_.string(), 0);
    std::map<int, std::deque<std::string>, std::greater<int>> model;
    // A fixed seed makes every run push the same records.
    std::mt19937 rng(7);
    int n = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 3000; ++i) {
            // Priorities run from -3 to 3, so negative ones are covered too.
            int priority = static_cast<int>(rng() % 7) - 3;
            std::string r = record(priority, n++, rng() % 3000);
            ASSERT_TRUE(q.push(priority, r));
            model[priority].push_back(r);
        }
        // Each round pops 500 fewer than it pushes, so 20000 records are left after 40 rounds and
        // the queue grows across segments.
        for (int i = 0; i < 2500; ++i) {
            auto got = q.pop();
            ASSERT_TRUE(got.has_value());
            auto it = model.begin();
            ASSERT_EQ(*got, it->second.front());
            it->second.pop_front();
            if (it->second.empty()) model.erase(it);
        }
    }
    size_t left = 0;
    for (auto& [p, d] : model) left += d.size();
    EXPECT_EQ(q.size(), left);
    while (auto got = q.pop()) {
        auto it = model.begin();
        ASSERT_EQ(*got, it->second.front());
        it->second.pop_front();
        if (it->second.empty()) model.erase(it);
    }
    EXPECT_TRUE(model.empty());
    EXPECT_EQ(q.bytes(), 0u);
}

TEST_F(DiskQueueTest, RemovesWhatItReadAndItsFolderWhenClosed) {
    {
        DiskQueue q(dir_.string(), 0);
        // Each record is about 2006 bytes with its prefix, so 20000 of them make about 40 MB, more
        // than two 16 MB segments.
        for (int i = 0; i < 20000; ++i) ASSERT_TRUE(q.push(0, record(0, i, 2000)));  // 40 MB: several segments
        EXPECT_GT(entries(), 2u);
        while (q.size() > 10) q.pop();
        // the segments read to their end are gone: one folder and at most the segment being read
        EXPECT_LE(entries(), 3u);
        // A higher priority pushed in the middle of reading makes pop switch read buffers and then
        // come back to priority 0.
        EXPECT_TRUE(q.push(5, "later"));
        EXPECT_EQ(*q.pop(), "later");
    }
    EXPECT_EQ(entries(), 0u);  // the destructor removed the folder and what was left in it
}

TEST_F(DiskQueueTest, RefusesPastItsBudgetAndTakesAgainOnceRoomFrees) {
    DiskQueue q(dir_.string(), 1000);
    int taken = 0;
    while (q.push(0, std::string(96, 'a'))) ++taken;  // 100 bytes a record with its length
    EXPECT_EQ(taken, 10);
    EXPECT_EQ(q.size(), 10u);
    q.pop();
    EXPECT_TRUE(q.push(0, std::string(96, 'b')));
    // Even an empty record takes 4 bytes, which a full budget refuses.
    EXPECT_FALSE(q.push(0, ""));
}

TEST_F(DiskQueueTest, EmptyRecordsAndAnEmptyQueue) {
    DiskQueue q(dir_.string(), 0);
    EXPECT_FALSE(q.pop().has_value());
    ASSERT_TRUE(q.push(1, ""));
    // A NUL and other bytes come back unchanged, since records are length-prefixed.
    ASSERT_TRUE(q.push(1, std::string("\0\x01", 2)));
    EXPECT_EQ(*q.pop(), "");
    EXPECT_EQ(*q.pop(), std::string("\0\x01", 2));
    EXPECT_FALSE(q.pop().has_value());
}

TEST_F(DiskQueueTest, AFolderThatCannotBeMadeIsAFileError) {
    // mkdtemp fails because the parent folder does not exist; the test catches the error as a
    // std::runtime_error.
    EXPECT_THROW(DiskQueue((dir_ / "missing" / "deeper").string(), 0), std::runtime_error);
}

}  // namespace
}  // namespace orvant::crawl
