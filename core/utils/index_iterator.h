// A forward iterator over a container read by index: *it is container[i], as the container gives
// it (a reference to what it holds, or by value: a view or a small record it makes).
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

namespace orvant {

template <class Container, class Item>
class IndexIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::remove_cvref_t<Item>;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<std::is_reference_v<Item>, std::remove_reference_t<Item>*, void>;
    using reference = Item;

    IndexIterator() = default;
    IndexIterator(Container* container, size_t i) : container_(container), i_(i) {}
    Item operator*() const { return (*container_)[i_]; }
    pointer operator->() const
        requires std::is_reference_v<Item>
    {
        return &(*container_)[i_];
    }
    IndexIterator& operator++() {
        ++i_;
        return *this;
    }
    IndexIterator operator++(int) {
        IndexIterator was = *this;
        ++i_;
        return was;
    }
    bool operator==(const IndexIterator& o) const { return i_ == o.i_; }
    bool operator!=(const IndexIterator& o) const { return i_ != o.i_; }

private:
    Container* container_ = nullptr;
    size_t i_ = 0;
};

}  // namespace orvant
