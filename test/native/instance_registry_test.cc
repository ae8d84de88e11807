/*
 * Exercises a map from native object addresses to tags, first with a few stack addresses and then
 * with a long random run mirrored in std::unordered_map. Tags are compared as pointers, so what
 * matters is the address of a tag constant and not the number stored in it. Addresses serve purely
 * as keys: the random run makes them up from integers, so they must not be dereferenced.
 */
#include "runtime/instance_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace ombrix {
namespace {

// Both constants hold 0 and differ by address alone, so they must remain two separate objects.
const int kTagA = 0;
const int kTagB = 0;

TEST(InstanceRegistry, ListsWhatWasAddedWithItsTag) {
  InstanceRegistry registry;
  int a = 0, b = 0, unknown = 0;
  registry.add(&a, &kTagA);
  registry.add(&b, &kTagB);
  EXPECT_EQ(registry.tag_of(&a), &kTagA);
  EXPECT_EQ(registry.tag_of(&b), &kTagB);
  EXPECT_EQ(registry.tag_of(&unknown), nullptr);
  EXPECT_EQ(registry.tag_of(nullptr), nullptr);
  registry.remove(&a);
  // Removing an address that was never added must leave the entry for b in place.
  registry.remove(&unknown);
  EXPECT_EQ(registry.tag_of(&a), nullptr);
  EXPECT_EQ(registry.tag_of(&b), &kTagB);
}

// Random adds and removes against a reference map, with addresses packed
// closely and spread far apart so that probe runs collide and wrap around.
TEST(InstanceRegistry, AgreesWithAMapUnderChurn) {
  InstanceRegistry registry;
  std::unordered_map<uintptr_t, const void*> expected;
  std::mt19937_64 random(42);
  std::vector<uintptr_t> pool;
  for (uintptr_t i = 1; i <= 3000; ++i) pool.push_back(i * 16);
  for (uintptr_t i = 1; i <= 3000; ++i) pool.push_back((i << 24) + 16 * (i % 7));
  for (int step = 0; step < 200000; ++step) {
    const uintptr_t key = pool[random() % pool.size()];
    const void* native = reinterpret_cast<const void*>(key);
    if (random() % 3 == 0) {
      registry.remove(native);
      expected.erase(key);
    } else {
      const void* tag = random() % 2 ? &kTagA : &kTagB;
      registry.add(native, tag);
      // Adding a key that is already present replaces its tag, on both sides.
      expected[key] = tag;
    }
    // A full comparison takes 6000 lookups, absent keys included, so it runs on one step in a
    // thousand.
    if (step % 1000 == 0) {
      for (uintptr_t k : pool) {
        auto it = expected.find(k);
        ASSERT_EQ(registry.tag_of(reinterpret_cast<const void*>(k)), it == expected.end() ? nullptr : it->second)
            << "step " << step << " key " << k;
      }
    }
  }
}

}  // namespace
}  // namespace ombrix
