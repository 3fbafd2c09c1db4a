// A live stream of the ledger (an observation), read by pulling: every next() blocks until the
// ledger delivers one item, an error item, or the end of the subscription.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

#include "r42/sdk/error.hpp"

namespace r42::sdk {

template <class T>
class Stream {
 public:
  // One batch the ledger sent, or why a batch could not be had.
  using Item = tl::expected<T, R42Error>;

  // What a transport implements for one subscription. Destroying it ends the subscription.
  class Source {
   public:
    virtual ~Source() = default;
    // Blocks until the next item; none once the subscription has ended.
    virtual std::optional<Item> next() = 0;
  };

  // `source` may be null: a stream that has already ended.
  explicit Stream(std::unique_ptr<Source> source) noexcept : source_(std::move(source)) {}
  Stream(Stream&&) noexcept = default;
  Stream& operator=(Stream&&) noexcept = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() = default;

  // The next item, or none at the end. The subscription is released as soon as its end has been
  // seen; after that every call answers none at once.
  std::optional<Item> next() {
    if (!source_) return std::nullopt;
    auto item = source_->next();
    if (!item) source_.reset();
    return item;
  }

 private:
  std::unique_ptr<Source> source_;
};

}  // namespace r42::sdk
