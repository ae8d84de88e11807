// The contents of one point, shared by Point and PointValues; plain C++.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kinds.h"

namespace ombrix {

// Alternatives in FieldKind order, so index() is the kind.
using FieldValue = std::variant<double, int64_t, uint64_t, std::string, bool>;

inline FieldKind kind_of(const FieldValue& value) { return static_cast<FieldKind>(value.index()); }

// Keys unique and in ascending byte order. A sorted vector: points hold a
// handful of entries, so one allocation beats a node per entry.
template <class V>
class SortedMap {
 public:
  using Entry = std::pair<std::string, V>;

  explicit SortedMap(std::pmr::memory_resource* memory) : entries_(memory) {}

  const V* find(std::string_view key) const {
    auto it = lower(key);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
  }
  void set(std::string key, V value) {
    auto it = lower(key);
    if (it != entries_.end() && it->first == key) {
      it->second = std::move(value);
    } else {
      if (entries_.capacity() == 0) {
        entries_.reserve(4);  // one buffer for the usual few entries
        it = entries_.end();
      }
      entries_.emplace(it, std::move(key), std::move(value));
    }
  }
  bool erase(std::string_view key) {
    auto it = lower(key);
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
  }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  auto lower(std::string_view key) { return lower_in(entries_, key); }
  auto lower(std::string_view key) const { return lower_in(entries_, key); }

  // Byte order: char_traits<char> compares as unsigned char.
  template <class Entries>
  static auto lower_in(Entries& entries, std::string_view key) {
    // Names usually arrive in order: check the end first.
    if (entries.empty() || std::string_view(entries.back().first) < key) return entries.end();
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  }

  std::pmr::vector<Entry> entries_;
};

class PointRecord {
  // The first entries of both maps live inside the record, so a typical
  // point costs one allocation. Beyond them the buffers come from the heap;
  // an outgrown buffer is released with the record, so a map holds at most
  // about twice its largest size.
  static constexpr size_t kInlineEntries = 4;
  alignas(std::max_align_t) std::byte
      inline_[kInlineEntries * (sizeof(SortedMap<std::string>::Entry) + sizeof(SortedMap<FieldValue>::Entry))];
  std::pmr::monotonic_buffer_resource memory_{inline_, sizeof inline_};

 public:
  PointRecord() = default;
  PointRecord(const PointRecord&) = delete;
  PointRecord& operator=(const PointRecord&) = delete;

  std::optional<std::string> measurement;
  std::optional<int64_t> timestamp;
  SortedMap<std::string> tags{&memory_};
  SortedMap<FieldValue> fields{&memory_};
};

}  // namespace ombrix
