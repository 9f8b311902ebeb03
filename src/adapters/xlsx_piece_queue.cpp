/*
 * Hands futures from one thread to another in first-in, first-out order under one mutex, with
 * ready_ waking the popping side and room_ the pushing side.
 */
#include "adapters/xlsx_piece_queue.h"

#include <utility>

namespace tarven::adapters::xlsx::detail {

bool PieceQueue::push(std::future<ParsedPiece> piece) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return stopped_ || queue_.size() < capacity_; });
  if (stopped_) return false;
  queue_.push_back(std::move(piece));
  ready_.notify_one();
  return true;
}

void PieceQueue::close(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Set under the same lock as closed_, so it is in place once pop returns nothing.
  error_ = std::move(error);
  ready_.notify_one();
}

std::optional<std::future<ParsedPiece>> PieceQueue::pop() {
  std::unique_lock lock(mutex_);
  // Closing does not discard pieces: those still queued are handed out first.
  ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  auto next = std::move(queue_.front());
  queue_.pop_front();
  room_.notify_one();
  return next;
}

void PieceQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  room_.notify_all();
}

std::exception_ptr PieceQueue::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace tarven::adapters::xlsx::detail
