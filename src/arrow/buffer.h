// Reference-counted views into received bytes: decoding copies no column data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::arrow {

class Buffer {
 public:
  Buffer() = default;
  // A view of [data, data + size) kept alive by owner.
  Buffer(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  // Takes over the bytes: no copy.
  static Buffer from_string(std::string bytes);
  static Buffer from_vector(std::vector<uint8_t> bytes);
  // Copies the bytes into memory aligned to 64 bytes.
  static Buffer copy_of(const void* data, size_t size);
  // Uninitialised memory aligned to 64 bytes; the caller fills it through mutable_data().
  static Buffer allocate(size_t size);
  // The pieces as one buffer: the piece itself when there is one, else a copy.
  static Buffer join(const std::vector<Buffer>& pieces);
  // The bytes of the pieces together.
  static size_t total_size(const std::vector<Buffer>& pieces);

  const uint8_t* data() const { return data_; }
  uint8_t* mutable_data() const { return const_cast<uint8_t*>(data_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::shared_ptr<const void>& owner() const { return owner_; }

  // A view of part of this buffer; the caller has checked the range.
  Buffer slice(size_t offset, size_t length) const { return Buffer(owner_, data_ + offset, length); }

  // This buffer if its start is aligned to `alignment`, else an aligned copy.
  Buffer aligned(size_t alignment = 8) const {
    return reinterpret_cast<uintptr_t>(data_) % alignment == 0 ? *this : copy_of(data_, size_);
  }

  template <class T>
  const T* as() const {
    return reinterpret_cast<const T*>(data_);
  }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// An owned, growable-once byte array without zero-filling; what the stream writer produces.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(size_t size);

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  // Hands the memory over (freed with delete[]), e.g. to an external JavaScript buffer.
  uint8_t* release() {
    size_ = 0;
    return data_.release();
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace ombrix::arrow
