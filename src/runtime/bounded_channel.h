// A bounded FIFO between one sender and one receiver that never blocks a
// thread: a full send and an empty receive each arm a wake-up instead.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace ombrix::runtime {

// `End` is the terminal item (for example an end-or-error record) that the
// receiver gets after every queued item.
template <class T, class End>
class BoundedChannel {
 public:
  enum class SendResult { Sent, Full, Closed };
  struct Empty {};
  using Received = std::variant<Empty, T, End>;

  // on_ready runs under the channel's lock, on the sending thread, once per
  // receive that found the channel empty, when an item or the end arrives.
  // on_room runs without the lock, once per Full send, when the queue has
  // drained to half its capacity or the receiver closes.
  BoundedChannel(size_t capacity, std::function<void()> on_ready, std::function<void()> on_room)
      : capacity_(capacity), resume_at_(capacity / 2), on_ready_(std::move(on_ready)), on_room_(std::move(on_room)) {}

  // Moves `item` in when Sent; leaves it with the caller otherwise.
  SendResult send(T& item) {
    std::lock_guard lock(mutex_);
    if (closed_) return SendResult::Closed;
    if (items_.size() >= capacity_) {
      sender_waiting_ = true;
      return SendResult::Full;
    }
    items_.push_back(std::move(item));
    wake_receiver();
    return SendResult::Sent;
  }

  void finish(End end) {
    std::lock_guard lock(mutex_);
    if (closed_ || end_) return;
    end_.emplace(std::move(end));
    wake_receiver();
  }

  Received receive() {
    bool room = false;
    Received out;
    {
      std::lock_guard lock(mutex_);
      if (!items_.empty()) {
        out.template emplace<1>(std::move(items_.front()));
        items_.pop_front();
        // Waking the sender only at half capacity lets it refill many slots
        // per wake-up instead of one slot per receive.
        if (sender_waiting_ && items_.size() <= resume_at_) {
          sender_waiting_ = false;
          room = true;
        }
      } else if (end_) {
        out.template emplace<2>(std::move(*end_));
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
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      receiver_waiting_ = false;
      dropped.swap(items_);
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
  void wake_receiver() {
    if (std::exchange(receiver_waiting_, false)) on_ready_();
  }

  const size_t capacity_;
  const size_t resume_at_;
  std::function<void()> on_ready_;
  std::function<void()> on_room_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::optional<End> end_;
  bool closed_ = false;
  bool sender_waiting_ = false;
  bool receiver_waiting_ = false;
};

}  // namespace ombrix::runtime
