/*
 * Counts a part as open from its construction to its destruction and divides the total by that
 * count on every call, so shares shift as readers come and go.
 */
#include "runtime/shared_budget.h"

#include <algorithm>

namespace ombrix::runtime {

SharedBudget::Part::Part(std::shared_ptr<SharedBudget> budget) : budget_(std::move(budget)) {
  budget_->open_.fetch_add(1, std::memory_order_relaxed);
}

SharedBudget::Part::~Part() { budget_->open_.fetch_sub(1, std::memory_order_relaxed); }

size_t SharedBudget::Part::bytes() const {
  const size_t open = std::max<size_t>(1, budget_->open());
  return std::max(budget_->floor_, budget_->total_ / open);
}

}  // namespace ombrix::runtime
