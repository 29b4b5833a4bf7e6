#pragma once

// Objects of one type made in blocks of memory of our own, one after another;
// the place of a destroyed one is used again first. Objects made one after
// another then lie side by side, whatever else is allocated in between: walks
// over many of them read less memory than over objects each allocated on its
// own (the allocator places those among everything made meanwhile).

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvox::collision::detail {

// The first block holds `first` objects; each block after holds twice the one
// before, up to `last`.
template <class T, std::size_t first = 16, std::size_t last = 4096>
class ObjectPool {
public:
    ObjectPool() = default;
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;
    // (Every object must be destroyed first.)
    ~ObjectPool() = default;

    template <class... Args>
    T* make(Args&&... args) {
        Cell* cell = take();
        try {
            return ::new (static_cast<void*>(cell->bytes)) T(std::forward<Args>(args)...);
        } catch (...) {
            give(cell);
            throw;
        }
    }
    void destroy(T* object) {
        object->~T();
        give(reinterpret_cast<Cell*>(object));
    }

    // Destroys what it holds in a unique_ptr.
    struct Deleter {
        ObjectPool* pool{nullptr};
        void operator()(T* object) const { pool->destroy(object); }
    };
    using Ptr = std::unique_ptr<T, Deleter>;
    template <class... Args>
    Ptr make_ptr(Args&&... args) {
        return Ptr(make(std::forward<Args>(args)...), Deleter{this});
    }

    // Lets go of every object at once, with the memory (objects that need no
    // destruction only).
    void clear() {
        static_assert(std::is_trivially_destructible_v<T>);
        blocks_.clear();
        block_size_ = used_ = 0;
        free_ = nullptr;
    }

private:
    union Cell {
        Cell* next;
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    std::vector<std::unique_ptr<Cell[]>> blocks_;
    std::size_t block_size_{0}, used_{0};
    Cell* free_{nullptr};

    Cell* take() {
        if (Cell* cell = free_) {
            free_ = cell->next;
            return cell;
        }
        if (used_ == block_size_) {
            block_size_ = block_size_ ? std::min(2 * block_size_, last) : first;
            blocks_.push_back(std::make_unique<Cell[]>(block_size_));
            used_ = 0;
        }
        return &blocks_.back()[used_++];
    }
    void give(Cell* cell) {
        cell->next = free_;
        free_ = cell;
    }
};

}  // namespace tarvox::collision::detail
