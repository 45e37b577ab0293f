#include "platform/crawl/spill_store.h"
#include "utils/test_temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace orvant::crawl {
namespace {

namespace fs = std::filesystem;
using Push = SpillStore::Push;

class SpillStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<test_support::TempDir>("spill_store_test");
        dir_ = folder_->path();
    }
    void TearDown() override { folder_.reset(); }

    // What a directory listing of the folder shows.
    size_t listed() const {
        size_t n = 0;
        DIR* d = ::opendir(dir_.c_str());
        if (d == nullptr) return 0;
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        ::closedir(d);
        return n;
    }
    // The descriptors of this process open on files of the folder, named or not.
    std::vector<int> store_fds() const {
        std::vector<int> out;
        const std::string prefix = fs::canonical(dir_).string() + "/";
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.compare(0, prefix.size(), prefix) == 0) out.push_back(std::stoi(e.path().filename()));
        }
        return out;
    }
    // The disk space those files take.
    uint64_t allocated() const {
        uint64_t total = 0;
        for (int fd : store_fds()) {
            struct stat st;
            if (::fstat(fd, &st) == 0) total += uint64_t(st.st_blocks) * 512;
        }
        return total;
    }

    std::unique_ptr<test_support::TempDir> folder_;
    fs::path dir_;
};

// Records of varied size and content (NUL bytes included), each telling its line and number.
class RecordMaker {
public:
    explicit RecordMaker(uint32_t seed) : rng_(seed), noise_(1 << 20, '\0') {
        for (char& c : noise_) c = static_cast<char>(rng_());
    }
    std::string make(size_t line, uint64_t n, size_t max_pad) {
        std::string r = std::to_string(line) + ":" + std::to_string(n) + ":";
        const size_t pad = max_pad == 0 ? 0 : rng_() % (max_pad + 1);
        r.append(noise_, rng_() % (noise_.size() - pad), pad);
        return r;
    }
    std::mt19937& rng() { return rng_; }

private:
    std::mt19937 rng_;
    std::string noise_;
};

// A record told by its line and number (the rest is noise), for readable failures.
std::string record_id(const std::string& r) {
    const size_t a = r.find(':');
    const size_t b = a == std::string::npos ? a : r.find(':', a + 1);
    return "\"" + r.substr(0, std::min<size_t>(b, 40)) + "...\" (" + std::to_string(r.size()) + " bytes)";
}

::testing::AssertionResult same_record(const std::optional<std::string>& got, const std::string& want) {
    if (!got) return ::testing::AssertionFailure() << "nothing popped, " << record_id(want) << " expected";
    if (*got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << record_id(*got) << " popped, " << record_id(want) << " expected";
}

class SpillStoreModes : public SpillStoreTest, public ::testing::WithParamInterface<bool> {
protected:
    // The store as the test's mode wants it: read space punched out of its files, or given back
    // by moving what waits out of mostly read segments.
    void set_mode(SpillStore& store) {
        if (!GetParam()) store.compact_instead_of_punching();
    }
};

INSTANTIATE_TEST_SUITE_P(ReadSpace, SpillStoreModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Punched" : "Compacted"; });

TEST_P(SpillStoreModes, GivesBackWhatAnInMemoryModelWouldOverManyLines) {
    // Pushes, pops and drops at random over many lines, enough for several segments, buffers
    // flushed by size and by the bound on all of them, and lines read in turn: the store answers
    // as one FIFO per line in memory would.
    SpillStore store(dir_.string(), 0);
    set_mode(store);
    RecordMaker maker(11);
    auto& rng = maker.rng();
    std::vector<SpillStore::Line> lines;
    std::map<SpillStore::Line, std::deque<std::string>> model;
    uint64_t n = 0, model_bytes = 0, model_count = 0;
    for (int i = 0; i < 400; ++i) {
        lines.push_back(store.open_line());
        model[lines.back()];
    }
    size_t most_files = 0;
    auto check_pop = [&](size_t i) {
        const SpillStore::Line line = lines[i];
        auto got = store.pop(line);
        auto& m = model[line];
        if (m.empty()) {
            ASSERT_FALSE(got.has_value()) << "line " << i;
            return;
        }
        ASSERT_TRUE(same_record(got, m.front())) << "line " << i;
        model_bytes -= m.front().size();
        --model_count;
        m.pop_front();
    };
    auto push = [&](size_t i, size_t max_pad) {
        std::string r = maker.make(i, n++, max_pad);
        ASSERT_EQ(store.push(lines[i], r), Push::Stored);
        model_bytes += r.size();
        ++model_count;
        model[lines[i]].push_back(std::move(r));
    };
    auto check_counts = [&] {
        ASSERT_EQ(store.count(), model_count);
        ASSERT_GE(store.bytes(), model_bytes);
        ASSERT_LE(store.bytes(), model_bytes + 16 * model_count);
        for (size_t i = 0; i < lines.size(); i += 37) ASSERT_EQ(store.size(lines[i]), model[lines[i]].size());
    };
    for (int round = 0; round < 3; ++round) {
        // Every line gets several blocks' worth, then the lines are read in random turn.
        for (int k = 0; k < 60000; ++k) ASSERT_NO_FATAL_FAILURE(push(rng() % lines.size(), 1500));
        most_files = std::max(most_files, store.files());
        ASSERT_NO_FATAL_FAILURE(check_counts());
        for (int k = 0; k < 50000; ++k) ASSERT_NO_FATAL_FAILURE(check_pop(rng() % lines.size()));
        ASSERT_NO_FATAL_FAILURE(check_counts());
        // Mixed: small records, pops right behind pushes, lines dropped and new ones opened.
        for (int k = 0; k < 40000; ++k) {
            const size_t i = rng() % lines.size();
            const unsigned what = rng() % 100;
            if (what < 55) {
                ASSERT_NO_FATAL_FAILURE(push(i, what < 5 ? 70000 : 200));
            } else if (what < 99) {
                ASSERT_NO_FATAL_FAILURE(check_pop(i));
            } else {
                auto& m = model[lines[i]];
                for (const std::string& r : m) model_bytes -= r.size();
                model_count -= m.size();
                model.erase(lines[i]);
                store.drop_line(lines[i]);
                lines[i] = store.open_line();
                model[lines[i]];
            }
        }
        ASSERT_NO_FATAL_FAILURE(check_counts());
        most_files = std::max(most_files, store.files());
    }
    EXPECT_GE(most_files, 2u);  // the run went across segments
    for (size_t i = 0; i < lines.size(); ++i)
        while (!model[lines[i]].empty()) ASSERT_NO_FATAL_FAILURE(check_pop(i));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_FALSE(store.pop(lines[i]).has_value());
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(store.bytes(), 0u);
    EXPECT_EQ(store.lost(), 0u);
    EXPECT_FALSE(store.failed());
    EXPECT_EQ(store.failure(), "");
    EXPECT_EQ(allocated(), 0u);  // everything read: no space held
}

TEST_F(SpillStoreTest, ManyLinesShareFewFilesThatNoListingShows) {
    SpillStore store(dir_.string(), 0);
    std::vector<SpillStore::Line> lines;
    for (int i = 0; i < 100000; ++i) lines.push_back(store.open_line());
    EXPECT_EQ(store.files(), 0u);  // nothing opened before the first write
    EXPECT_TRUE(store_fds().empty());
    RecordMaker maker(3);
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(store.push(lines[i], maker.make(i, k, 100)), Push::Stored);
    EXPECT_GE(store.files(), 1u);
    EXPECT_LT(store.files(), 10u);
    EXPECT_EQ(store_fds().size(), store.files());
    EXPECT_GT(allocated(), 0u);
    EXPECT_EQ(listed(), 0u);  // held on disk, reachable by no name
    RecordMaker again(3);
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < lines.size(); ++i) {
            auto got = store.pop(lines[i]);
            ASSERT_TRUE(same_record(got, again.make(i, k, 100)));
        }
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(listed(), 0u);
}

TEST_F(SpillStoreTest, FreesASegmentOnceItIsReadOrDropped) {
    SpillStore store(dir_.string(), 0);
    const SpillStore::Line line = store.open_line();
    RecordMaker maker(5);
    const int total = 12000;
    for (int k = 0; k < total; ++k) ASSERT_EQ(store.push(line, maker.make(0, k, 16000)), Push::Stored);
    const size_t peak_files = store.files();
    const uint64_t peak_space = allocated();
    ASSERT_GE(peak_files, 3u);
    ASSERT_GT(peak_space, store.bytes() / 2);
    RecordMaker again(5);
    for (int k = 0; k < total / 2; ++k) ASSERT_TRUE(same_record(store.pop(line), again.make(0, k, 16000)));
    EXPECT_LT(store.files(), peak_files);
    EXPECT_LT(allocated(), peak_space * 3 / 4);
    for (int k = total / 2; k < total; ++k) ASSERT_TRUE(same_record(store.pop(line), again.make(0, k, 16000)));
    EXPECT_LE(store.files(), 1u);
    EXPECT_EQ(allocated(), 0u);

    // A dropped line frees its blocks the same way; another line's records stay.
    const SpillStore::Line kept = store.open_line();
    const SpillStore::Line dropped = store.open_line();
    for (int k = 0; k < 100; ++k) ASSERT_EQ(store.push(kept, maker.make(1, k, 100)), Push::Stored);
    for (int k = 0; k < 6000; ++k) ASSERT_EQ(store.push(dropped, maker.make(2, k, 16000)), Push::Stored);
    ASSERT_GT(allocated(), 40u << 20);
    store.drop_line(dropped);
    EXPECT_LT(allocated(), 1u << 20);
    EXPECT_EQ(store.count(), 100u);
    EXPECT_THROW(store.push(dropped, "x"), std::out_of_range);
    for (int k = 0; k < 100; ++k) {
        auto got = store.pop(kept);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->rfind("1:" + std::to_string(k) + ":", 0), 0u) << *got;
    }
}

TEST_F(SpillStoreTest, AWriteFailureKeepsEveryRecordTakenAndRefusesMore) {
    // A file-size limit stands in for a full disk; set in a child, whose exit code tells.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {3000017, 3000017};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(10);
        int code = 0;
        {
            SpillStore store(dir_.string(), 0);
            std::vector<SpillStore::Line> lines;
            std::vector<std::deque<std::string>> model(50);
            for (int i = 0; i < 50; ++i) lines.push_back(store.open_line());
            RecordMaker maker(9);
            bool failed = false;
            for (int k = 0; k < 200000 && !failed; ++k) {
                const size_t i = k % lines.size();
                std::string r = maker.make(i, k, 900);
                switch (store.push(lines[i], r)) {
                case Push::Stored: model[i].push_back(std::move(r)); break;
                case Push::Failed: failed = true; break;
                case Push::Full: ::_exit(11);
                }
            }
            if (!failed) ::_exit(1);
            if (!store.failed()) ::_exit(2);
            if (store.failure().find(std::strerror(EFBIG)) == std::string::npos) ::_exit(3);
            if (store.push(lines[0], "more") != Push::Failed) ::_exit(4);
            if (store.push(store.open_line(), "more") != Push::Failed) ::_exit(4);
            for (size_t i = 0; i < lines.size(); ++i) {
                for (const std::string& r : model[i]) {
                    auto got = store.pop(lines[i]);
                    if (!got || *got != r) ::_exit(5);
                }
                if (store.pop(lines[i])) ::_exit(6);
            }
            if (store.lost() != 0 || store.count() != 0) ::_exit(7);
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1: never failed, 2-4: not failed afterwards, 5-7: records lost or changed, 10-11: set-up.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(listed(), 0u);
}

TEST_F(SpillStoreTest, MakesNoFolderAndFailsWithoutOne) {
    RecordMaker maker(21);
    // Pushes records until the store fails: they all pop back, in order, and the folder is not made.
    auto until_failed = [&](SpillStore& store, SpillStore::Line line, std::vector<std::string>& stored, int err) {
        for (int k = 0; k < 20000; ++k) {
            std::string r = maker.make(0, stored.size(), 8000);
            const Push p = store.push(line, r);
            if (p == Push::Failed) break;
            ASSERT_EQ(p, Push::Stored);
            stored.push_back(std::move(r));
        }
        ASSERT_TRUE(store.failed());
        EXPECT_NE(store.failure().find(std::strerror(err)), std::string::npos) << store.failure();
        ASSERT_FALSE(stored.empty());
        for (const std::string& r : stored) ASSERT_TRUE(same_record(store.pop(line), r));
        EXPECT_FALSE(store.pop(line).has_value());
    };
    {
        // A folder that does not exist: the first write fails, as on a full disk.
        SpillStore store((dir_ / "a" / "b").string(), 0);
        std::vector<std::string> stored;
        ASSERT_NO_FATAL_FAILURE(until_failed(store, store.open_line(), stored, ENOENT));
        EXPECT_EQ(listed(), 0u);
    }
    {
        // Removed while the store holds records (a cleaner of temporary folders, say): the files
        // open already keep what they hold, and the next file cannot be made.
        SpillStore store(dir_.string(), 0);
        const SpillStore::Line line = store.open_line();
        std::vector<std::string> stored;
        for (int k = 0; k < 100; ++k) {
            stored.push_back(maker.make(0, k, 8000));
            ASSERT_EQ(store.push(line, stored.back()), Push::Stored);
        }
        ASSERT_GE(store.files(), 1u);
        fs::remove_all(dir_);
        ASSERT_NO_FATAL_FAILURE(until_failed(store, line, stored, ENOENT));
        EXPECT_FALSE(fs::exists(dir_));
    }
    {
        // A folder that cannot be: the same.
        fs::create_directories(dir_);
        { std::ofstream(dir_ / "file") << "x"; }
        SpillStore store((dir_ / "file" / "spill").string(), 0);
        std::vector<std::string> stored;
        ASSERT_NO_FATAL_FAILURE(until_failed(store, store.open_line(), stored, ENOTDIR));
    }
}

TEST_F(SpillStoreTest, MakesItsFolderAgainWhenToldAndNotesWhatItMade) {
    RecordMaker maker(23);
    // What is at `path`, as a made folder is noted.
    auto folder_at = [](const fs::path& path) {
        struct stat st;
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
        return std::make_tuple(path.string(), uint64_t(st.st_dev), uint64_t(st.st_ino));
    };
    auto noted = [](const std::vector<MadeFolder>& made) {
        std::vector<std::tuple<std::string, uint64_t, uint64_t>> out;
        for (const MadeFolder& m : made) out.emplace_back(m.path, m.dev, m.ino);
        return out;
    };
    {
        // Missing from the start, two levels of it, and removed again while the store holds
        // records in a file there: each file opened while the folder is gone makes it again.
        const fs::path a = dir_ / "a", b = a / "b";
        std::vector<MadeFolder> made;
        SpillStore store(b.string() + "/", 0, &made);
        const SpillStore::Line line = store.open_line();
        std::vector<std::string> stored;
        auto push_until_files = [&](size_t files) {
            for (int k = 0; k < 20000 && store.files() < files; ++k) {
                stored.push_back(maker.make(0, stored.size(), 8000));
                ASSERT_EQ(store.push(line, stored.back()), Push::Stored) << store.failure();
            }
            ASSERT_EQ(store.files(), files);
        };
        ASSERT_NO_FATAL_FAILURE(push_until_files(1));
        const auto first = std::vector{folder_at(a), folder_at(b)};
        EXPECT_EQ(noted(made), first);
        EXPECT_TRUE(fs::is_empty(b));
        fs::remove_all(a);
        ASSERT_NO_FATAL_FAILURE(push_until_files(2));
        auto both = first;
        both.push_back(folder_at(a));
        both.push_back(folder_at(b));
        EXPECT_EQ(noted(made), both);
        EXPECT_FALSE(store.failed());
        for (const std::string& r : stored) ASSERT_TRUE(same_record(store.pop(line), r));
        EXPECT_EQ(store.lost(), 0u);
    }
    {
        // Nothing is made through a link that leads nowhere: the first write fails as without
        // the folder.
        fs::create_directory_symlink(dir_ / "nowhere", dir_ / "link");
        for (const fs::path& folder : {dir_ / "link", dir_ / "link" / "spill"}) {
            std::vector<MadeFolder> made;
            SpillStore store(folder.string(), 0, &made);
            const SpillStore::Line line = store.open_line();
            for (int k = 0; k < 20000 && !store.failed(); ++k) store.push(line, maker.make(0, k, 8000));
            EXPECT_NE(store.failure().find(std::strerror(ENOENT)), std::string::npos) << store.failure();
            EXPECT_TRUE(made.empty());
            EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
        }
    }
}

TEST_F(SpillStoreTest, PassesOverABlockWhoseBytesAreDamaged) {
    // Each case damages the file (one byte changed, or the file cut): what pops is the pushed
    // records without one run of them, counted as lost, that begins at or before the record the
    // damage is in (the records are written in order from the file's start, each taking at least
    // its own bytes).
    struct Damage {
        const char* name;
        off_t at;  // the byte changed; -1: the file cut to `cut` bytes
        off_t cut;
    };
    const Damage cases[] = {
        {"first byte", 0, 0},   {"byte 3", 3, 0},   {"byte 6", 6, 0},   {"byte 9", 9, 0},
        {"byte 15", 15, 0},     {"byte 17", 17, 0}, {"byte 19", 19, 0}, {"byte 21", 21, 0},
        {"byte 2000", 2000, 0}, {"byte 100000", 100000, 0}, {"cut to 10", -1, 10}, {"cut to 3000", -1, 3000},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        SpillStore store(dir_.string(), 0);
        const SpillStore::Line line = store.open_line();
        RecordMaker maker(13);
        std::vector<std::string> pushed;
        for (int k = 0; k < 400; ++k) {
            pushed.push_back(maker.make(0, k, 800));
            ASSERT_EQ(store.push(line, pushed.back()), Push::Stored);
        }
        const std::vector<int> fds = store_fds();
        ASSERT_EQ(fds.size(), 1u);
        if (d.at >= 0) {
            unsigned char c = 0;
            ASSERT_EQ(::pread(fds[0], &c, 1, d.at), 1);
            c ^= 0x5a;
            ASSERT_EQ(::pwrite(fds[0], &c, 1, d.at), 1);
        } else {
            ASSERT_EQ(::ftruncate(fds[0], d.cut), 0);
        }
        std::vector<std::string> popped;
        while (auto r = store.pop(line)) popped.push_back(std::move(*r));
        ASSERT_GT(store.lost(), 0u);
        ASSERT_EQ(popped.size() + store.lost(), pushed.size());
        // One run of records is lost, the one holding the damage first; the others pop in order.
        size_t first = 0;
        while (first < popped.size() && popped[first] == pushed[first]) ++first;
        size_t damaged = 0;
        for (uint64_t end = 0; damaged < pushed.size(); ++damaged)
            if ((end += pushed[damaged].size()) > uint64_t(d.at >= 0 ? d.at : d.cut)) break;
        EXPECT_LE(first, damaged);
        for (size_t k = first; k < popped.size(); ++k)
            ASSERT_TRUE(same_record(popped[k], pushed[store.lost() + k]));
        EXPECT_EQ(store.count(), 0u);
        EXPECT_EQ(store.bytes(), 0u);
        EXPECT_EQ(store.size(line), 0u);
    }
}

TEST_F(SpillStoreTest, RefusesPastItsBudgetAndTakesAgainOnceRead) {
    const uint64_t budget = 10000;
    SpillStore store(dir_.string(), budget);
    const SpillStore::Line a = store.open_line(), b = store.open_line();
    EXPECT_EQ(store.push(a, std::string(budget, 'x')), Push::Full);  // alone past it
    EXPECT_EQ(store.count(), 0u);
    std::vector<std::string> stored;
    int k = 0;
    for (;; ++k) {
        std::string r = "record " + std::to_string(k) + std::string(90, 'y');
        const Push p = store.push(k % 2 ? b : a, r);
        if (p == Push::Full) break;
        ASSERT_EQ(p, Push::Stored);
        stored.push_back(r);
    }
    ASSERT_GT(stored.size(), 10u);
    const uint64_t count = store.count(), bytes = store.bytes();
    EXPECT_EQ(count, stored.size());
    EXPECT_LE(store.space(), budget);
    EXPECT_GT(store.space() + 200, budget);  // refused only when the next one would not fit
    EXPECT_GT(store.space(), bytes);         // what the records take on disk, more than their bytes
    EXPECT_EQ(store.push(a, "record " + std::to_string(k) + std::string(90, 'y')), Push::Full);
    EXPECT_EQ(store.count(), count);
    EXPECT_EQ(store.bytes(), bytes);
    EXPECT_FALSE(store.failed());
    EXPECT_EQ(store.pop(a), stored[0]);
    EXPECT_EQ(store.push(a, "again"), Push::Stored);
    for (size_t i = 2; i < stored.size(); i += 2) EXPECT_EQ(store.pop(a), stored[i]);
    EXPECT_EQ(store.pop(a), "again");
    EXPECT_FALSE(store.pop(a).has_value());
}

TEST_F(SpillStoreTest, AForkedChildLeavesTheParentsRecordsAlone) {
    auto store = std::make_unique<SpillStore>(dir_.string(), 0);
    std::vector<SpillStore::Line> lines = {store->open_line(), store->open_line(), store->open_line()};
    RecordMaker maker(17);
    std::vector<std::deque<std::string>> model(lines.size());
    auto push_some = [&](int count) {
        for (int k = 0; k < count; ++k) {
            const size_t i = k % lines.size();
            model[i].push_back(maker.make(i, k, 4000));
            ASSERT_EQ(store->push(lines[i], model[i].back()), Push::Stored);
        }
    };
    ASSERT_NO_FATAL_FAILURE(push_some(12000));
    ASSERT_GE(store->files(), 1u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reads nothing, writes nothing, frees nothing of the parent's.
        int code = 0;
        if (store->pop(lines[0]).has_value()) code = 1;
        for (int k = 0; k < 3000 && code == 0; ++k)
            if (store->push(lines[k % 3], std::string(5000, 'c')) != Push::Failed) code = 2;
        if (code == 0 && !store->failed()) code = 3;
        store->drop_line(lines[1]);
        store->close();
        store.reset();
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 1: popped, 2: took a push, 3: not failed
    EXPECT_FALSE(store->failed());
    ASSERT_NO_FATAL_FAILURE(push_some(3000));
    for (size_t i = 0; i < lines.size(); ++i)
        for (const std::string& r : model[i]) {
            auto got = store->pop(lines[i]);
            ASSERT_TRUE(same_record(got, r));
        }
    EXPECT_EQ(store->lost(), 0u);
    EXPECT_EQ(store->count(), 0u);
}

TEST_F(SpillStoreTest, AKilledProcessLeavesNoFile) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SpillStore store(dir_.string(), 0);
        const SpillStore::Line line = store.open_line();
        for (int k = 0; k < 2000; ++k)
            if (store.push(line, "http://bob:S3CRET@example.com/" + std::to_string(k) + std::string(5000, 'p')) !=
                Push::Stored)
                ::_exit(1);
        if (store.files() == 0) ::_exit(2);
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(fs::exists(dir_));
    EXPECT_EQ(listed(), 0u);
}

TEST_F(SpillStoreTest, HoldsNothingOnceClosed) {
    SpillStore store(dir_.string(), 0);
    const SpillStore::Line line = store.open_line();
    for (int k = 0; k < 2000; ++k) ASSERT_EQ(store.push(line, std::string(1000, 'z')), Push::Stored);
    ASSERT_GT(store.files(), 0u);
    store.close();
    EXPECT_EQ(store.files(), 0u);
    EXPECT_EQ(store_fds().size(), 0u);
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(store.bytes(), 0u);
    EXPECT_FALSE(store.pop(line).has_value());
    EXPECT_EQ(store.push(line, "x"), Push::Failed);
    EXPECT_TRUE(store.failed());
    EXPECT_NE(store.failure(), "");
}

TEST_P(SpillStoreModes, HoldsOnDiskAboutWhatWaitsWhateverTheOrderLinesAreReadIn) {
    // A low line waits behind busy ones: a record of it now and then among many of theirs, the
    // busy ones read as they go. The space held follows the low line's records, not the bytes
    // that passed through, and the budget counts that space (moving records leaves at most the
    // segment being written, small here, beside them).
    SpillStore store(dir_.string(), 0);
    set_mode(store);
    const uint64_t slack = GetParam() ? 0 : 2u << 20;
    const SpillStore::Line low = store.open_line();
    std::vector<SpillStore::Line> busy;
    for (int i = 0; i < 50; ++i) busy.push_back(store.open_line());
    RecordMaker maker(31);
    std::deque<std::string> waiting;
    std::vector<std::deque<std::string>> model(busy.size());
    uint64_t passed = 0, most_ratio_checks = 0;
    for (int k = 0; k < 400000; ++k) {
        if (k % 50 == 0) {
            waiting.push_back(maker.make(0, k, 700));
            ASSERT_EQ(store.push(low, waiting.back()), Push::Stored);
        }
        const size_t i = k % busy.size();
        model[i].push_back(maker.make(i + 1, k, 700));
        passed += model[i].back().size();
        ASSERT_EQ(store.push(busy[i], model[i].back()), Push::Stored);
        if (model[i].size() > 300) {
            ASSERT_TRUE(same_record(store.pop(busy[i]), model[i].front()));
            model[i].pop_front();
        }
        if (k % 50000 == 49999) {
            ++most_ratio_checks;
            EXPECT_LE(allocated(), 4 * store.bytes() + slack) << "round " << k;
            EXPECT_LE(store.space(), 4 * store.bytes() + slack) << "round " << k;
            EXPECT_GE(store.space() + (1u << 20), allocated()) << "round " << k;
        }
    }
    EXPECT_EQ(most_ratio_checks, 8u);
    EXPECT_GT(passed, 100u << 20);  // several segments' worth went through
    // The busy lines read through: what is held is the low line's.
    for (size_t i = 0; i < busy.size(); ++i)
        for (const std::string& r : model[i]) ASSERT_TRUE(same_record(store.pop(busy[i]), r));
    uint64_t low_bytes = 0;
    for (const std::string& r : waiting) low_bytes += r.size();
    EXPECT_LE(allocated(), 4 * low_bytes + slack);
    EXPECT_LE(store.space(), 4 * low_bytes + slack);
    for (const std::string& r : waiting) ASSERT_TRUE(same_record(store.pop(low), r));
    EXPECT_EQ(allocated(), 0u);
    EXPECT_EQ(store.space(), 0u);
    EXPECT_EQ(store.lost(), 0u);
}

// Bytes this process has read by system calls so far.
uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST_F(SpillStoreTest, ReadsARecordAloneHoweverManyLinesAreReadInTurn) {
    // Lines of whole blocks each, read in turn: each record read back costs about its own bytes.
    SpillStore store(dir_.string(), 0);
    RecordMaker maker(41);
    std::vector<SpillStore::Line> lines;
    std::vector<std::deque<std::string>> model;
    uint64_t total = 0;
    for (int i = 0; i < 300; ++i) {
        lines.push_back(store.open_line());
        model.emplace_back();
        for (int k = 0; k < 400; ++k) {
            model.back().push_back(maker.make(i, k, 700));
            ASSERT_EQ(store.push(lines.back(), model.back().back()), Push::Stored);
        }
    }
    const uint64_t before = bytes_read();
    uint64_t popped = 0;
    for (int k = 0; k < 400; ++k)
        for (size_t i = 0; i < lines.size(); ++i) {
            ASSERT_TRUE(same_record(store.pop(lines[i]), model[i].front()));
            total += model[i].front().size();
            model[i].pop_front();
            ++popped;
        }
    const uint64_t read = bytes_read() - before;
    EXPECT_LE(read, total * 3 / 2) << read / popped << " bytes read a record";
    EXPECT_EQ(store.count(), 0u);
}

TEST_F(SpillStoreTest, ItsFilesShowNothingOfWhatTheyHold) {
    // Read through another descriptor of the file, as /proc/PID/fd gives it to the same user: the
    // records' bytes are nowhere, not even the parts that repeat.
    SpillStore store(dir_.string(), 0);
    const SpillStore::Line line = store.open_line();
    const std::string secret = "http://alice:S3cretPassw0rd@example.com/";
    for (int k = 0; k < 3000; ++k)
        ASSERT_EQ(store.push(line, secret + std::to_string(k) + std::string(200, 'q')), Push::Stored);
    const std::vector<int> fds = store_fds();
    ASSERT_EQ(fds.size(), 1u);
    std::ifstream file("/proc/self/fd/" + std::to_string(fds[0]), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 3000u * 200);
    EXPECT_EQ(bytes.find("S3cretPassw0rd"), std::string::npos);
    EXPECT_EQ(bytes.find("alice"), std::string::npos);
    EXPECT_EQ(bytes.find("qqqqqqqq"), std::string::npos);
    for (int k = 0; k < 3000; ++k)
        ASSERT_EQ(store.pop(line), secret + std::to_string(k) + std::string(200, 'q'));
}

TEST_F(SpillStoreTest, ARecordMovedOrReplacedOnDiskIsLostNotTaken) {
    // Two lines whose first blocks have the same length: the second line's bytes copied over the
    // first's read as damage, not as the first line's records.
    SpillStore store(dir_.string(), 0);
    const SpillStore::Line a = store.open_line(), b = store.open_line();
    std::vector<std::string> pushed_a, pushed_b;
    for (int k = 0; k < 400; ++k) {
        pushed_a.push_back("a" + std::to_string(1000 + k) + std::string(300, 'a'));
        pushed_b.push_back("b" + std::to_string(1000 + k) + std::string(300, 'b'));
    }
    for (const std::string& r : pushed_a) ASSERT_EQ(store.push(a, r), Push::Stored);
    for (const std::string& r : pushed_b) ASSERT_EQ(store.push(b, r), Push::Stored);
    const std::vector<int> fds = store_fds();
    ASSERT_EQ(fds.size(), 1u);
    struct stat st;
    ASSERT_EQ(::fstat(fds[0], &st), 0);
    ASSERT_GT(st.st_size, 2 * 64000);
    // The first line's first block is at the file's start, the second's right after it.
    const size_t half = static_cast<size_t>(st.st_size) / 2;
    std::string second(half, '\0');
    ASSERT_EQ(::pread(fds[0], second.data(), half, static_cast<off_t>(half)), static_cast<ssize_t>(half));
    ASSERT_EQ(::pwrite(fds[0], second.data(), half, 0), static_cast<ssize_t>(half));
    std::vector<std::string> popped;
    while (auto r = store.pop(a)) popped.push_back(std::move(*r));
    EXPECT_GT(store.lost(), 0u);
    for (const std::string& r : popped) EXPECT_EQ(r[0], 'a') << record_id(r);
    for (const std::string& r : pushed_b) ASSERT_TRUE(same_record(store.pop(b), r));
}

TEST_F(SpillStoreTest, AFileSizeLimitEndsASegmentNotTheStore) {
    // A limit well past a batch of writes: the store writes on in new files, reading behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {12u << 20, 12u << 20};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(10);
        int code = 0;
        {
            SpillStore store(dir_.string(), 0);
            std::vector<SpillStore::Line> lines = {store.open_line(), store.open_line()};
            std::vector<std::deque<std::string>> model(2);
            RecordMaker maker(43);
            for (int k = 0; k < 200000 && code == 0; ++k) {
                const size_t i = k % 2;
                model[i].push_back(maker.make(i, k, 900));
                if (store.push(lines[i], model[i].back()) != Push::Stored) code = 1;
                if (model[i].size() > 2000) {
                    auto got = store.pop(lines[i]);
                    if (!got || *got != model[i].front()) code = 2;
                    model[i].pop_front();
                }
            }
            if (code == 0 && store.failed()) code = 3;
            for (size_t i = 0; i < 2 && code == 0; ++i)
                for (const std::string& r : model[i]) {
                    auto got = store.pop(lines[i]);
                    if (!got || *got != r) code = 4;
                }
            if (code == 0 && (store.lost() != 0 || store.count() != 0)) code = 5;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1: refused, 2, 4, 5: records lost or changed, 3: failed, 10: set-up.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(listed(), 0u);
}

}  // namespace
}  // namespace orvant::crawl
