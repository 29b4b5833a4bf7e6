#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvox {

//! One value in shared storage. Replacing the value (assignment) puts the new
//! value into new storage instead of overwriting the old one in place, so that
//! whoever still holds the old storage (a view handed out to Python, say) keeps
//! reading a valid value; it simply no longer belongs to this holder. The value
//! can be changed in place through `*`, `->` and value().
//!
//! Copies are deep (a copy has storage of its own). A move hands the storage
//! over and leaves the source with new storage of its own (a default value, or
//! a copy when T has no default), so a holder of the storage never sees its
//! value moved out from under it.
template <class T>
class Shared {
public:
    using value_type = T;

    Shared() requires std::default_initializable<T> : data_(std::make_shared<T>()) {}
    Shared(T value)  // NOLINT: implicit by design
        : data_(std::make_shared<T>(std::move(value))) {}
    Shared(const Shared& other) : data_(std::make_shared<T>(*other.data_)) {}
    Shared(Shared&& other) : data_(take(other)) {}
    Shared& operator=(const Shared& other) {
        // The copy is made completely before it replaces the old storage, so a
        // failure leaves the old value in place.
        if (this != &other) data_ = std::make_shared<T>(*other.data_);
        return *this;
    }
    Shared& operator=(Shared&& other) {
        if (this != &other) data_ = take(other);
        return *this;
    }
    Shared& operator=(T value) {
        data_ = std::make_shared<T>(std::move(value));
        return *this;
    }

    const T& value() const { return *data_; }
    T& value() { return *data_; }
    const T& operator*() const { return *data_; }
    T& operator*() { return *data_; }
    const T* operator->() const { return data_.get(); }
    T* operator->() { return data_.get(); }

    //! The current storage, shared; it stays valid after the value is replaced or
    //! its holder is destroyed.
    std::shared_ptr<T> storage() const { return data_; }

private:
    static std::shared_ptr<T> take(Shared& other) {
        if constexpr (std::default_initializable<T>) {
            return std::exchange(other.data_, std::make_shared<T>());
        } else {
            return std::make_shared<T>(*other.data_);
        }
    }

    std::shared_ptr<T> data_;  // never null
};

//! A list whose elements live in shared storage. Replacing the list puts the new
//! elements into new storage instead of overwriting the old in place, so that
//! whoever still holds the old storage (a view handed out to Python, say) keeps
//! reading valid elements. Elements can be changed in place; the list cannot be
//! resized in place (that could move the elements under a holder's feet).
//!
//! Copies are deep. A move hands the storage over (its holders now share it with
//! the destination) and leaves the source with new, empty storage; elements are
//! never moved out of storage that somebody else may hold.
template <class T>
class SharedList {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = typename std::vector<T>::iterator;

    SharedList() : data_(std::make_shared<std::vector<T>>()) {}
    SharedList(std::vector<T> values)  // NOLINT: implicit by design
        : data_(std::make_shared<std::vector<T>>(std::move(values))) {}
    SharedList(const SharedList& other) : data_(std::make_shared<std::vector<T>>(*other.data_)) {}
    SharedList(SharedList&& other)
        : data_(std::exchange(other.data_, std::make_shared<std::vector<T>>())) {}
    SharedList& operator=(const SharedList& other) {
        if (this != &other) data_ = std::make_shared<std::vector<T>>(*other.data_);
        return *this;
    }
    SharedList& operator=(SharedList&& other) {
        if (this != &other) data_ = std::exchange(other.data_, std::make_shared<std::vector<T>>());
        return *this;
    }
    SharedList& operator=(std::vector<T> values) {
        data_ = std::make_shared<std::vector<T>>(std::move(values));
        return *this;
    }

    const std::vector<T>& value() const { return *data_; }
    operator const std::vector<T>&() const { return *data_; }  // NOLINT: implicit by design

    std::size_t size() const { return data_->size(); }
    bool empty() const { return data_->empty(); }
    const T& operator[](std::size_t i) const { return (*data_)[i]; }
    T& operator[](std::size_t i) { return (*data_)[i]; }
    const T& at(std::size_t i) const { return data_->at(i); }
    T& at(std::size_t i) { return data_->at(i); }
    const_iterator begin() const { return data_->begin(); }
    const_iterator end() const { return data_->end(); }
    iterator begin() { return data_->begin(); }
    iterator end() { return data_->end(); }

    //! The current storage, shared; it stays valid after the list is replaced or
    //! its owner is destroyed.
    std::shared_ptr<std::vector<T>> storage() const { return data_; }

private:
    std::shared_ptr<std::vector<T>> data_;  // never null
};

}  // namespace tarvox
