#include "bridge/wrapped_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace ombrix {
namespace {

// Classes are only compared, so any two distinct addresses stand for them.
const char kClasses[2] = {};
const ClassDesc* const kClassA = reinterpret_cast<const ClassDesc*>(&kClasses[0]);
const ClassDesc* const kClassB = reinterpret_cast<const ClassDesc*>(&kClasses[1]);

TEST(WrappedObjects, ListsWhatWasAddedWithItsClass) {
  WrappedObjects objects;
  int a = 0, b = 0, unknown = 0;
  objects.add(&a, kClassA);
  objects.add(&b, kClassB);
  EXPECT_EQ(objects.class_of(&a), kClassA);
  EXPECT_EQ(objects.class_of(&b), kClassB);
  EXPECT_EQ(objects.class_of(&unknown), nullptr);
  EXPECT_EQ(objects.class_of(nullptr), nullptr);
  objects.remove(&a);
  objects.remove(&unknown);
  EXPECT_EQ(objects.class_of(&a), nullptr);
  EXPECT_EQ(objects.class_of(&b), kClassB);
}

// Random adds and removes against a reference map, with addresses packed
// closely and spread far apart so that probe runs collide and wrap around.
TEST(WrappedObjects, AgreesWithAMapUnderChurn) {
  WrappedObjects objects;
  std::unordered_map<uintptr_t, const ClassDesc*> expected;
  std::mt19937_64 random(42);
  std::vector<uintptr_t> pool;
  for (uintptr_t i = 1; i <= 3000; ++i) pool.push_back(i * 16);
  for (uintptr_t i = 1; i <= 3000; ++i) pool.push_back((i << 24) + 16 * (i % 7));
  for (int step = 0; step < 200000; ++step) {
    const uintptr_t key = pool[random() % pool.size()];
    const void* native = reinterpret_cast<const void*>(key);
    if (random() % 3 == 0) {
      objects.remove(native);
      expected.erase(key);
    } else {
      const ClassDesc* cls = random() % 2 ? kClassA : kClassB;
      objects.add(native, cls);
      expected[key] = cls;
    }
    if (step % 1000 == 0) {
      for (uintptr_t k : pool) {
        auto it = expected.find(k);
        ASSERT_EQ(objects.class_of(reinterpret_cast<const void*>(k)), it == expected.end() ? nullptr : it->second)
            << "step " << step << " key " << k;
      }
    }
  }
}

}  // namespace
}  // namespace ombrix
