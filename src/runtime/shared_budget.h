// A byte bound that the open readers of a process share: while n of them
// are open, each may hold an nth of the total, never less than a floor nor
// more than its own cap. One query alone reads as far ahead as before;
// eight at once hold what one would, not eight times that.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace ombrix::runtime {

class SharedBudget {
 public:
  // One reader's part: counted as open while it lives.
  class Part {
   public:
    explicit Part(std::shared_ptr<SharedBudget> budget);
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;
    ~Part();
    // What this reader may hold now.
    size_t bytes() const;

   private:
    std::shared_ptr<SharedBudget> budget_;
  };

  SharedBudget(size_t total, size_t floor) : total_(total), floor_(floor) {}

  // A part for one more reader.
  static std::shared_ptr<const Part> join(const std::shared_ptr<SharedBudget>& budget) {
    return std::make_shared<const Part>(budget);
  }
  size_t open() const { return open_.load(std::memory_order_relaxed); }

 private:
  const size_t total_;
  const size_t floor_;
  std::atomic<size_t> open_{0};
};

}  // namespace ombrix::runtime
