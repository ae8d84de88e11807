// A bounded FIFO between one sender and one receiver that never blocks a
// thread: a full send and an empty receive each arm a wake-up instead. It is
// bounded in items and in bytes (as the sender weighs them), so a few large
// items fill it as surely as many small ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/shared_budget.h"

namespace ombrix::runtime {

struct ChannelLimits {
  size_t items = 1;
  size_t bytes = 0;
  // When set, the byte bound is also this part of a budget shared with
  // other channels, which moves as they open and close.
  std::shared_ptr<const SharedBudget::Part> share;
};

// `End` is the terminal item (for example an end-or-error record) that the
// receiver gets after every queued item.
template <class T, class End>
class BoundedChannel {
 public:
  enum class SendResult { Sent, Full, Closed };
  // One item, or the end once every item was taken, or nothing yet.
  struct Received {
    std::optional<T> item;
    std::optional<End> end;
    bool empty() const { return !item && !end; }
  };
  // Everything that waited; `end` only once every item was taken.
  struct Drained {
    std::vector<T> items;
    std::optional<End> end;
    bool empty() const { return items.empty() && !end; }
  };

  // on_ready runs under the channel's lock, on the sending thread, once per
  // receive that found the channel empty, when an item or the end arrives.
  // on_room runs without the lock, once per Full send, when the receiver
  // takes what waits or closes.
  BoundedChannel(ChannelLimits limits, std::function<void()> on_ready, std::function<void()> on_room)
      : limits_(limits), on_ready_(std::move(on_ready)), on_room_(std::move(on_room)) {}

  // Moves `item` in when Sent; leaves it with the caller otherwise. An item
  // always fits an empty channel, however heavy: the sender can go on.
  SendResult send(T& item, size_t bytes) {
    std::lock_guard lock(mutex_);
    if (closed_) return SendResult::Closed;
    if (!items_.empty() && (items_.size() >= limits_.items || bytes_ + bytes > byte_bound())) {
      sender_waiting_ = true;
      return SendResult::Full;
    }
    items_.push_back(Entry{std::move(item), bytes});
    bytes_ += bytes;
    wake_receiver();
    return SendResult::Sent;
  }

  // Moves `item` in even past the bounds, for a sender that holds nothing
  // back (a read-ahead that has already read it): Full means the channel is
  // now at its bounds and on_room runs once there is room again; Closed
  // drops the item.
  SendResult push(T item, size_t bytes) {
    std::lock_guard lock(mutex_);
    if (closed_) return SendResult::Closed;
    items_.push_back(Entry{std::move(item), bytes});
    bytes_ += bytes;
    wake_receiver();
    if (below_bounds()) return SendResult::Sent;
    sender_waiting_ = true;
    return SendResult::Full;
  }

  // Whether nothing waits; if something does, on_room runs once the receiver
  // has taken it (for a sender that would rather add to its next item).
  bool empty_or_notify() {
    std::lock_guard lock(mutex_);
    if (items_.empty() || closed_) return true;
    sender_waiting_ = true;
    return false;
  }

  void finish(End end) {
    std::lock_guard lock(mutex_);
    if (closed_ || end_) return;
    end_.emplace(std::move(end));
    wake_receiver();
  }

  // Takes every item that waits (and the end after the last one). Taking
  // nothing arms on_ready for the next item or the end.
  Drained receive_all() {
    bool room = false;
    Drained out;
    {
      std::lock_guard lock(mutex_);
      out.items.reserve(items_.size());
      for (Entry& entry : items_) out.items.push_back(std::move(entry.item));
      items_.clear();
      bytes_ = 0;
      if (end_) {
        out.end.emplace(std::move(*end_));
        end_.reset();
        closed_ = true;
      } else if (out.items.empty()) {
        receiver_waiting_ = true;
      }
      room = std::exchange(sender_waiting_, false);
    }
    if (room) on_room_();
    return out;
  }

  // Takes the oldest item (or the end after the last one). Taking nothing
  // arms on_ready for the next item or the end.
  Received receive() {
    bool room = false;
    Received out;
    {
      std::lock_guard lock(mutex_);
      if (!items_.empty()) {
        out.item.emplace(std::move(items_.front().item));
        bytes_ -= items_.front().bytes;
        items_.pop_front();
        room = sender_waiting_ && below_bounds();
        if (room) sender_waiting_ = false;
      } else if (end_) {
        out.end.emplace(std::move(*end_));
        end_.reset();
        closed_ = true;
      } else {
        receiver_waiting_ = true;
      }
    }
    if (room) on_room_();
    return out;
  }

  // The receiver is gone: queued items are dropped, later sends fail, and
  // on_ready is never called again.
  void close() {
    bool room = false;
    std::deque<Entry> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      receiver_waiting_ = false;
      dropped.swap(items_);
      bytes_ = 0;
      end_.reset();
      room = std::exchange(sender_waiting_, false);
    }
    if (room) on_room_();
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  struct Entry {
    T item;
    size_t bytes;
  };

  size_t byte_bound() const { return limits_.share ? std::min(limits_.bytes, limits_.share->bytes()) : limits_.bytes; }
  // Room for more: push() answers Sent, and receive() wakes a sender that
  // push() answered Full.
  bool below_bounds() const { return items_.size() < limits_.items && bytes_ < byte_bound(); }

  void wake_receiver() {
    if (std::exchange(receiver_waiting_, false)) on_ready_();
  }

  const ChannelLimits limits_;
  std::function<void()> on_ready_;
  std::function<void()> on_room_;
  mutable std::mutex mutex_;
  std::deque<Entry> items_;
  size_t bytes_ = 0;
  std::optional<End> end_;
  bool closed_ = false;
  bool sender_waiting_ = false;
  bool receiver_waiting_ = false;
};

}  // namespace ombrix::runtime
