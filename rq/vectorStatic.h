#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace RQ {

// A heap block of T and its length, without spare capacity; copies are deep. resize drops
// the contents (the new block is not initialised; length 0 holds no block), assign resizes
// only when the length differs and then copies.
template <typename T>
class vectorStatic {
  static_assert(std::is_trivially_copyable_v<T>, "vectorStatic holds plain data");

 public:
  vectorStatic() = default;
  vectorStatic(const T* data, size_t length) { assign(data, length); }
  vectorStatic(const vectorStatic& other) { assign(other.data_, other.length_); }
  vectorStatic(vectorStatic&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  vectorStatic& operator=(const vectorStatic& other) {
    if (this != &other) assign(other.data_, other.length_);
    return *this;
  }
  vectorStatic& operator=(vectorStatic&& other) noexcept {
    if (this != &other) {
      delete[] data_;
      data_ = std::exchange(other.data_, nullptr);
      length_ = std::exchange(other.length_, 0);
    }
    return *this;
  }
  ~vectorStatic() { delete[] data_; }

  void resize(size_t length) {
    delete[] data_;
    data_ = nullptr;
    length_ = 0;
    if (length != 0) data_ = new T[length];
    length_ = length;
  }
  void assign(const T* data, size_t length) {
    if (length != length_) resize(length);
    if (length != 0) std::memmove(data_, data, length * sizeof(T));
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return length_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t length_ = 0;
};

}  // namespace RQ
