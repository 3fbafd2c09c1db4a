// Independent blocking calls run side by side on a bounded set of threads, their results kept in
// the order of the calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace r42::sdk {

// Runs task(0) … task(count - 1) with at most `max_parallel` of them at a time, the calling thread
// being one of the workers, and returns their results in index order, whatever order they finish
// in. `task` is called from several threads at once.
//
// When a task throws, no further task starts; the call waits for the tasks already running (a
// blocking call cannot be taken back, and they may use what the caller lends them) and rethrows
// the first exception. When the system refuses more threads, the work goes on with fewer.
template <class Task>
auto fan_out(std::size_t count, std::size_t max_parallel, Task&& task)
    -> std::vector<std::invoke_result_t<Task&, std::size_t>> {
  using Result = std::invoke_result_t<Task&, std::size_t>;
  std::vector<std::optional<Result>> slots(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_mutex;

  auto work = [&]() noexcept {
    while (!failed.load(std::memory_order_acquire)) {
      std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        slots[i].emplace(std::invoke(task, i));
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        failed.store(true, std::memory_order_release);
      }
    }
  };

  std::size_t workers = std::min(count, std::max<std::size_t>(max_parallel, 1));
  if (workers > 0) {
    std::vector<std::jthread> helpers;  // joined when the block ends
    try {
      helpers.reserve(workers - 1);
      while (helpers.size() + 1 < workers) helpers.emplace_back(work);
    } catch (...) {
      // Fewer threads than asked for: those that started and this one share the work.
    }
    work();
  }
  if (first_error) std::rethrow_exception(first_error);

  std::vector<Result> results;
  results.reserve(count);
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace r42::sdk
