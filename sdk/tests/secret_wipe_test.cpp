// A gRPC request that carries a bearer token wipes it before its memory goes back to the heap.
// The test binary's operator delete looks, while armed, at every block it frees for the
// token's bytes.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "r42/sdk/grpc/transport.hpp"

namespace {

constexpr char kToken[] = "r42-test-bearer-7f3c91d2a8e4b6051c9e3f7a2d4b8c6e";

std::atomic<bool> g_armed{false};
std::atomic<bool> g_freed_with_token{false};

bool holds_token(const void* block) {
  const std::size_t size = malloc_usable_size(const_cast<void*>(block));
  const std::size_t length = sizeof kToken - 1;
  return size >= length && memmem(block, size, kToken, length) != nullptr;
}

}  // namespace

void operator delete(void* block) noexcept {
  if (block != nullptr && g_armed.load(std::memory_order_relaxed) && holds_token(block)) {
    g_freed_with_token.store(true);
  }
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }

namespace r42::sdk::rpc {
namespace {

// Frees what `drop` frees with the watch armed: whether a freed block still held the token.
template <class Drop>
bool freed_with_token(Drop&& drop) {
  g_freed_with_token = false;
  g_armed = true;
  drop();
  g_armed = false;
  return g_freed_with_token;
}

TEST(UnaryRequestSecrets, TheBearerTokenIsWipedBeforeItsMemoryIsFreed) {
  // The watch sees a token that is freed as it is.
  auto plain = std::make_unique<std::string>(std::string("Bearer ") + kToken);
  EXPECT_TRUE(freed_with_token([&] { plain.reset(); }));

  for (const char* value_prefix : {"Bearer ", ""}) {
    Metadata metadata;
    metadata.emplace_back("x-request-id", "abc");
    metadata.emplace_back("authorization", std::string(value_prefix) + kToken);
    auto request = std::make_unique<detail::UnaryRequest>(nullptr, "/r42.sdk.R42QueryService/GetIndexedAccount",
                                                          "request bytes", std::move(metadata),
                                                          std::chrono::system_clock::now());
    EXPECT_FALSE(freed_with_token([&] { request.reset(); })) << value_prefix;
  }
}

}  // namespace
}  // namespace r42::sdk::rpc
