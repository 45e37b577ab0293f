#include "model/metadata_keys.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "utils/fork_safety.h"

namespace orvant::keys {

namespace {

// Names live in fixed-size blocks that never move, so name() reads them without a lock.
constexpr size_t kBlock = 4096;
constexpr size_t kBlocks = 256;  // at most about a million distinct names

class Registry {
public:
    Registry() {
        for (auto n : declared) add(n);
        for (auto n : registry) add(n);
    }

    std::optional<KeyId> find(std::string_view n) const {
        std::shared_lock lock(mutex_);
        auto it = ids_.find(n);
        if (it == ids_.end()) return std::nullopt;
        return it->second;
    }

    KeyId intern(std::string_view n) {
        if (auto k = find(n)) return *k;
        std::unique_lock lock(mutex_);
        auto it = ids_.find(n);
        if (it != ids_.end()) return it->second;
        return add(n);
    }

    // Across a fork: the forking thread holds the lock, so no other thread is changing the table.
    // The child's lock is made anew (a write lock taken in the parent cannot be let go by the child,
    // whose thread the lock no longer knows as its writer).
    void hold() { mutex_.lock(); }
    void let_go() { mutex_.unlock(); }
    void renew() { new (&mutex_) std::shared_mutex(); }

    std::string_view name(KeyId k) const {
        if (k >= count_.load(std::memory_order_acquire)) throw std::out_of_range("unknown metadata key id");
        return *(*blocks_[k / kBlock])[k % kBlock];
    }

private:
    // Called with the lock held (or from the constructor).
    KeyId add(std::string_view n) {
        const size_t k = count_.load(std::memory_order_relaxed);
        if (k >= kBlock * kBlocks) throw std::length_error("too many distinct metadata keys");
        auto& block = blocks_[k / kBlock];
        if (!block) block = std::make_unique<std::array<std::unique_ptr<const std::string>, kBlock>>();
        (*block)[k % kBlock] = std::make_unique<const std::string>(n);
        ids_.emplace(*(*block)[k % kBlock], static_cast<KeyId>(k));
        count_.store(k + 1, std::memory_order_release);
        return static_cast<KeyId>(k);
    }

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string_view, KeyId> ids_;
    std::array<std::unique_ptr<std::array<std::unique_ptr<const std::string>, kBlock>>, kBlocks> blocks_;
    std::atomic<size_t> count_{0};
};

Registry& the_registry() {
    static Registry& r = *new Registry();  // never destroyed: daemon threads may use it while the process ends
    return r;
}

void hold_registry() { the_registry().hold(); }
void let_go_registry() { the_registry().let_go(); }
void renew_registry() { the_registry().renew(); }
const bool held_across_fork = utils::hold_across_fork(&hold_registry, &let_go_registry, &renew_registry);

}  // namespace

KeyId intern(std::string_view n) { return the_registry().intern(n); }
std::optional<KeyId> find(std::string_view n) { return the_registry().find(n); }
std::string_view name(KeyId k) { return the_registry().name(k); }

}  // namespace orvant::keys
