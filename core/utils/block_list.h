// A list of plain values that grows block by block.
//
// Appending never moves what the list holds nor copies it into a larger array (a vector's
// doubling would double the peak of a list of millions), and clear() keeps the room of its first
// few blocks for the appends that follow, so a list filled again and again (a page's characters,
// page after page) stops allocating once it has held its usual size. release() gives all of it
// back.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "utils/index_iterator.h"

namespace orvant {

template <class T, size_t BlockSize = 1024, size_t KeptBlocks = 4>
class BlockList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "blocks are kept and reused without running destructors");
    static_assert(BlockSize > 0 && KeptBlocks > 0);

public:
    using value_type = T;
    using iterator = IndexIterator<BlockList, T&>;
    using const_iterator = IndexIterator<const BlockList, const T&>;

    BlockList() = default;
    BlockList(BlockList&&) noexcept = default;
    BlockList& operator=(BlockList&&) noexcept = default;
    BlockList(const BlockList& o) { append_all(o); }
    BlockList& operator=(const BlockList& o) {
        if (this != &o) {
            clear();
            append_all(o);
        }
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return blocks_[i / BlockSize][i % BlockSize]; }
    const T& operator[](size_t i) const { return blocks_[i / BlockSize][i % BlockSize]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    void push_back(const T& v) {
        if (size_ == blocks_.size() * BlockSize) blocks_.push_back(std::make_unique<T[]>(BlockSize));
        (*this)[size_] = v;
        ++size_;
    }

    // Empties the list, keeping the room of its first blocks.
    void clear() {
        size_ = 0;
        if (blocks_.size() > KeptBlocks) blocks_.resize(KeptBlocks);
    }
    // Empties the list and frees all its room.
    void release() {
        size_ = 0;
        std::vector<std::unique_ptr<T[]>>().swap(blocks_);
    }

private:
    void append_all(const BlockList& o) {
        for (const T& v : o) push_back(v);
    }

    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t size_ = 0;
};

}  // namespace orvant
