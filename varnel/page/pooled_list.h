// Two small ownership helpers of the page model.
//
// Ref<T>: a shared reference to a record (an object, a colour, the clips of
// an object). Decoded pages are handed to many threads as shallow copies, and
// the ordered entries of one object in a container and in its page blocks
// share its record, so records are held by shared ownership. Unlike a
// bare shared_ptr, two Refs compare equal when the records they refer to are
// equal (or both are absent), which is what comparing two decodings of one
// part needs.
//
// PooledList<T>: a list that may view a stretch of a chunk shared with other
// lists (the text codes and glyph transforms of all text objects of a page
// live in a few large chunks). Copies share the items, as copies of the
// owning record share them; appending never writes into a slot another list
// can see:
//  - a copy is given a capacity equal to its length, so its first append
//    moves it to storage of its own;
//  - a list only ever writes behind its own length into storage it made
//    itself by growing, and shrinking gives up that spare room.
// Elements themselves are shared: changing an element through one copy is
// seen through the others, exactly like the records' other sub-records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace varnel {

template <class T>
class Ref : public std::shared_ptr<T> {
 public:
  using std::shared_ptr<T>::shared_ptr;
  Ref() = default;
  Ref(std::shared_ptr<T> p) : std::shared_ptr<T>(std::move(p)) {}  // NOLINT: implicit by design

  friend bool operator==(const Ref& a, const Ref& b) {
    if (a.get() == b.get()) return true;
    if (a.get() == nullptr || b.get() == nullptr) return false;
    return *a == *b;
  }
  // Comparing with nullptr tests for presence, as with a plain pointer.
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.get() == nullptr; }
};

// A new record held by a Ref.
template <class T, class... Args>
Ref<T> makeRef(Args&&... args) {
  return Ref<T>(std::make_shared<T>(std::forward<Args>(args)...));
}

// A Ref that refers to a record owned elsewhere (a local, an element of a
// list): valid only while that owner lives.
template <class T>
Ref<T> borrowRef(T* p) {
  return Ref<T>(std::shared_ptr<T>(std::shared_ptr<void>(), p));
}

template <class T>
class PooledList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  PooledList() = default;
  PooledList(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  explicit PooledList(const std::vector<T>& items) { assign(items.begin(), items.end()); }
  // A view of n items at data (which `data`'s owner keeps alive); its
  // capacity is its length.
  PooledList(std::shared_ptr<T> data, size_t n) : data_(std::move(data)), size_(n), cap_(n) {}

  PooledList(const PooledList& o) : data_(o.data_), size_(o.size_), cap_(o.size_) {}
  PooledList& operator=(const PooledList& o) {
    if (this != &o) {
      data_ = o.data_;
      size_ = o.size_;
      cap_ = o.size_;
    }
    return *this;
  }
  PooledList(PooledList&& o) noexcept : data_(std::move(o.data_)), size_(o.size_), cap_(o.cap_) {
    o.size_ = o.cap_ = 0;
  }
  PooledList& operator=(PooledList&& o) noexcept {
    if (this != &o) {
      data_ = std::move(o.data_);
      size_ = o.size_;
      cap_ = o.cap_;
      o.size_ = o.cap_ = 0;
    }
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T* begin() { return data_.get(); }
  T* end() { return data_.get() + size_; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }
  T& operator[](size_t i) { return data_.get()[i]; }
  const T& operator[](size_t i) const { return data_.get()[i]; }
  T& front() { return data_.get()[0]; }
  const T& front() const { return data_.get()[0]; }
  T& back() { return data_.get()[size_ - 1]; }
  const T& back() const { return data_.get()[size_ - 1]; }

  void push_back(const T& v) {
    if (size_ == cap_) grow(size_ + 1);
    data_.get()[size_++] = v;
  }
  void push_back(T&& v) {
    if (size_ == cap_) grow(size_ + 1);
    data_.get()[size_++] = std::move(v);
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == cap_) grow(size_ + 1);
    T& slot = data_.get()[size_++];
    slot = T(std::forward<Args>(args)...);
    return slot;
  }
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  // Shrinking keeps the items but gives up the room behind them.
  void resize(size_t n) {
    if (n <= size_) {
      size_ = cap_ = n;
      if (n == 0) data_.reset();
      return;
    }
    if (n > cap_) grow(n);
    for (size_t i = size_; i < n; ++i) data_.get()[i] = T();
    size_ = n;
  }
  void pop_back() { resize(size_ - 1); }
  void clear() {
    data_.reset();
    size_ = cap_ = 0;
  }
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }
  // A list that views items [from, from + n) of this one, sharing them; its
  // capacity is its length.
  PooledList view(size_t from, size_t n) const {
    if (n == 0) return PooledList();
    return PooledList(std::shared_ptr<T>(data_, data_.get() + from), n);
  }

  friend bool operator==(const PooledList& a, const PooledList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  template <class It>
  void assign(It first, It last) {
    const size_t n = static_cast<size_t>(last - first);
    clear();
    if (n == 0) return;
    grow(n);
    std::copy(first, last, data_.get());
    size_ = n;
  }

  // Moves the items to storage of this list's own with room for at least n.
  // Items are moved only when no other list can see them.
  void grow(size_t n) {
    size_t c = std::max<size_t>({n, cap_ * 2, 4});
    std::shared_ptr<T[]> fresh(new T[c]);
    const bool alone = data_.use_count() == 1;
    for (size_t i = 0; i < size_; ++i) {
      if (alone) {
        fresh[i] = std::move(data_.get()[i]);
      } else {
        fresh[i] = data_.get()[i];
      }
    }
    data_ = std::shared_ptr<T>(fresh, fresh.get());
    cap_ = c;
  }

  std::shared_ptr<T> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace varnel
