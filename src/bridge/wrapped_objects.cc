#include "bridge/wrapped_objects.h"

#include <cstdint>
#include <utility>

namespace ombrix {

size_t WrappedObjects::home(const void* native) const {
  // Objects allocated one after another sit side by side in the table, so
  // adding and removing them touches few cache lines; the high bits are
  // folded in so that regions far apart do not land on the same slots.
  const uintptr_t a = reinterpret_cast<uintptr_t>(native);
  return static_cast<size_t>((a >> 4) ^ (a >> 24)) & (slots_.size() - 1);
}

void WrappedObjects::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  count_ = 0;
  for (const Slot& s : old) {
    if (s.native != nullptr) add(s.native, s.cls);
  }
}

void WrappedObjects::add(const void* native, const ClassDesc* cls) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t i = home(native);
  while (slots_[i].native != nullptr && slots_[i].native != native) i = (i + 1) & mask;
  if (slots_[i].native == nullptr) ++count_;
  slots_[i] = {native, cls};
}

const ClassDesc* WrappedObjects::class_of(const void* native) const {
  if (slots_.empty() || native == nullptr) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = home(native); slots_[i].native != nullptr; i = (i + 1) & mask) {
    if (slots_[i].native == native) return slots_[i].cls;
  }
  return nullptr;
}

void WrappedObjects::remove(const void* native) {
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  size_t i = home(native);
  while (slots_[i].native != native) {
    if (slots_[i].native == nullptr) return;
    i = (i + 1) & mask;
  }
  // Backward-shift deletion: move later entries of the probe run into the
  // hole unless that would put them before their home slot.
  for (size_t j = (i + 1) & mask; slots_[j].native != nullptr; j = (j + 1) & mask) {
    const size_t h = home(slots_[j].native);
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
