// A time limit as messages name it: "10 s", "250 ms".
#pragma once

#include <chrono>
#include <string>

namespace ombrix::runtime {

inline std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace ombrix::runtime
