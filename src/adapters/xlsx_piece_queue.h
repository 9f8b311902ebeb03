#pragma once

// The parsed pieces of a sheet in document order, from the thread that
// inflates and splits the sheet to the thread that hands out its rows.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>

#include "adapters/xlsx_rows.h"

namespace tarven::adapters::xlsx::detail {

class PieceQueue {
 public:
  explicit PieceQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; false once the reading side has stopped.
  bool push(std::future<ParsedPiece> piece);

  // No more pieces; error is the failure that ended the inflating, if any.
  void close(std::exception_ptr error);

  // The next piece; nothing once the queue is closed and empty.
  std::optional<std::future<ParsedPiece>> pop();

  // The reading side wants no more pieces: a waiting push gives up.
  void stop();

  std::exception_ptr error();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::future<ParsedPiece>> queue_;
  std::size_t capacity_;
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr error_;
};

}  // namespace tarven::adapters::xlsx::detail
