#include "runtime/instance_registry.h"

#include <cstdint>
#include <utility>

namespace ombrix {

InstanceRegistry& InstanceRegistry::current() {
  static thread_local InstanceRegistry registry;
  return registry;
}

size_t InstanceRegistry::home(const void* key) const {
  // Objects allocated one after another sit side by side in the table, so
  // adding and removing them touches few cache lines; the high bits are
  // folded in so that regions far apart do not land on the same slots.
  const uintptr_t a = reinterpret_cast<uintptr_t>(key);
  return static_cast<size_t>((a >> 4) ^ (a >> 24)) & (slots_.size() - 1);
}

void InstanceRegistry::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  count_ = 0;
  for (const Slot& s : old) {
    if (s.key != nullptr) add(s.key, s.tag);
  }
}

void InstanceRegistry::add(const void* native, const void* tag) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t i = home(native);
  while (slots_[i].key != nullptr && slots_[i].key != native) i = (i + 1) & mask;
  if (slots_[i].key == nullptr) ++count_;
  slots_[i] = {native, tag};
}

const void* InstanceRegistry::tag_of(const void* native) const {
  if (slots_.empty() || native == nullptr) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = home(native); slots_[i].key != nullptr; i = (i + 1) & mask) {
    if (slots_[i].key == native) return slots_[i].tag;
  }
  return nullptr;
}

void InstanceRegistry::remove(const void* native) {
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  size_t i = home(native);
  while (slots_[i].key != native) {
    if (slots_[i].key == nullptr) return;
    i = (i + 1) & mask;
  }
  // Backward-shift deletion: move later entries of the probe run into the
  // hole unless that would put them before their home slot.
  for (size_t j = (i + 1) & mask; slots_[j].key != nullptr; j = (j + 1) & mask) {
    const size_t h = home(slots_[j].key);
    const bool movable = i <= j ? (h <= i || h > j) : (h <= i && h > j);
    if (movable) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --count_;
}

}  // namespace ombrix
