// Transfer enrichment: which account lookups each step costs, in which phases, how many run at
// once, and that the results keep the order of the transfers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/testing/mock_client.hpp"

namespace {

using namespace r42::sdk;
using ::testing::NiceMock;

constexpr auto kPatience = std::chrono::seconds(5);

class AccountLedger;

// A client whose lookups start at once and are waited for later, as over REST.
class StartingClient : public MockR42CoreClient {
 public:
  explicit StartingClient(AccountLedger& ledger) : ledger_(ledger) {}

 protected:
  StartedLookup start_lookup(transaction::GetAccountRequest request) const override;

 private:
  AccountLedger& ledger_;
};

// The accounts a fake ledger knows, each with its parent ("" for none), and a log of the lookups
// it is asked: "+id" when one starts, "-id" when it ends. A lookup of `client` first runs
// `hold`, which may wait for other lookups; an id the ledger does not know fails with a status.
// `starting` asks the same ledger, its lookups ending when they are waited for.
class AccountLedger {
 public:
  explicit AccountLedger(std::map<std::string, std::string> parents) : parents_(std::move(parents)) {
    ON_CALL(client, get_raw_account_info).WillByDefault([this](transaction::GetAccountRequest request) {
      begin(request.id());
      hold(request.id());
      return end(request.id());
    });
  }

  // Waits until `done` holds for the log; false when that takes too long.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return done(log_); });
  }

  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  int most_in_flight() {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
  }

  // The threads that lookups started or ended on.
  std::set<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  std::function<void(const std::string& id)> hold = [](const std::string&) {};
  NiceMock<MockR42CoreClient> client;
  NiceMock<StartingClient> starting{*this};

  // How many times the lookups of an id are answered UNAVAILABLE before one is answered.
  std::map<std::string, int> unavailable;

  void begin(const std::string& id) { record("+" + id, +1); }
  model::AccountInfo end(const std::string& id) {
    record("-" + id, -1);
    if (auto it = unavailable.find(id); it != unavailable.end() && it->second > 0) {
      --it->second;
      throw R42Error(RpcStatus(StatusCode::Unavailable, "overloaded"));
    }
    auto it = parents_.find(id);
    if (it == parents_.end()) throw R42Error(RpcStatus(StatusCode::NotFound, "no such account"));
    model::AccountInfo info;
    info.set_account_id(id);
    info.set_parent_account_id(it->second);
    info.set_public_name("name of " + id);
    return info;
  }

 private:
  void record(std::string event, int change) {
    std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    log_.push_back(std::move(event));
    in_flight_ += change;
    most_in_flight_ = std::max(most_in_flight_, in_flight_);
    changed_.notify_all();
  }

  std::map<std::string, std::string> parents_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::set<std::thread::id> threads_;
  int in_flight_ = 0;
  int most_in_flight_ = 0;
};

// A lookup of the starting client: started when made, ended when waited for.
class StartedAccountLookup final : public lookups::Pending<model::AccountInfo> {
 public:
  StartedAccountLookup(AccountLedger& ledger, std::string id) : ledger_(ledger), id_(std::move(id)) {
    ledger_.begin(id_);
  }
  // Ends when waited for: ready to be waited for at once.
  void tell(lookups::Bell& bell, std::uint64_t id) override {
    bell_ = &bell;
    key_ = id;
    bell.ring(id);
  }
  model::AccountInfo wait() override { return ledger_.end(id_); }
  lookups::Wire wire() const override { return {std::nullopt, lookups::Clock::now()}; }
  void resend(int) override {
    ledger_.begin(id_);
    if (bell_ != nullptr) bell_->ring(key_);
  }

 private:
  AccountLedger& ledger_;
  std::string id_;
  lookups::Bell* bell_ = nullptr;
  std::uint64_t key_ = 0;
};

StartingClient::StartedLookup StartingClient::start_lookup(transaction::GetAccountRequest request) const {
  return std::make_unique<StartedAccountLookup>(ledger_, request.id());
}

transaction::TransferStep step(std::string from, std::string to) {
  transaction::TransferStep s;
  s.set_from_account_id(std::move(from));
  s.set_to_account_id(std::move(to));
  return s;
}

// The ids of the lookups that started, phase by phase: the first two, then the rest, each sorted.
std::string phases(const std::vector<std::string>& log) {
  std::vector<std::string> ids;
  for (const auto& e : log) {
    if (e[0] == '+') ids.push_back(e.substr(1));
  }
  auto part = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    std::string out;
    for (auto& id : v) out += (out.empty() ? "" : ",") + (id.empty() ? "<empty>" : id);
    return out;
  };
  auto split = ids.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, ids.size()));
  return "[" + part({ids.begin(), split}) + "] [" + part({split, ids.end()}) + "]";
}

// Which of from_info, from_parent_info, to_info, to_parent_info are present, by account id.
std::string found(const types::EnhancedTransferStep& s) {
  auto one = [](const std::optional<model::AccountInfo>& info) { return info ? info->account_id() : "-"; };
  return one(s.from_info) + " " + one(s.from_parent_info) + " " + one(s.to_info) + " " + one(s.to_parent_info);
}

TEST(EnhanceTransferStep, LooksUpAccountsThenTheirParents) {
  struct Case {
    const char* name;
    transaction::TransferStep step;
    std::string phases;
    std::string found;
  };
  const std::map<std::string, std::string> ledger{
      {"f", ""}, {"t", "tp"}, {"tp", ""}, {"g", "gp"}, {"gp", "root"}, {"s", "sp"}};
  const Case cases[] = {
      {"a source without parent costs three requests", step("f", "t"), "[f,t] [tp]", "f - t tp"},
      {"both parents", step("g", "t"), "[g,t] [gp,tp]", "g gp t tp"},
      {"no parent lookup for a source not found", step("x", "t"), "[t,x] [tp]", "- - t tp"},
      {"the same account twice is looked up twice", step("s", "s"), "[s,s] [sp,sp]", "s - s -"},
      {"ids are sent as they stand", step(std::string("\x01\x02\x03", 3), ""), "[<empty>,\x01\x02\x03] []",
       "- - - -"},
  };
  for (const bool starting : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (starting ? ", started lookups" : ", blocking lookups"));
      AccountLedger accounts(ledger);
      const R42CoreClient& client = starting ? static_cast<R42CoreClient&>(accounts.starting) : accounts.client;
      const auto enhanced = client.enhance_transfer_step(c.step);
      EXPECT_EQ(phases(accounts.log()), c.phases);
      EXPECT_EQ(found(enhanced), c.found);
    }
  }
}

TEST(EnhanceTransfer, KeepsTheTransferAndAddsOneEntryPerStep) {
  AccountLedger accounts({{"f", ""}, {"t", ""}});
  transaction::FinalizedTransfer transfer;
  transfer.set_tx_id(4);
  *transfer.add_transfer_steps() = step("f", "t");
  *transfer.add_transfer_steps() = step("t", "x");
  const auto enhanced = accounts.client.enhance_transfer(transfer);
  EXPECT_EQ(enhanced.finalized_transfer.SerializeAsString(), transfer.SerializeAsString());
  ASSERT_EQ(enhanced.enhanced_steps.size(), 2u);
  EXPECT_EQ(found(enhanced.enhanced_steps[0]), "f - t -");
  EXPECT_EQ(found(enhanced.enhanced_steps[1]), "t - - -");
}

TEST(EnhanceTransfer, WithoutStepsSendsNothing) {
  AccountLedger accounts(std::map<std::string, std::string>{});
  EXPECT_CALL(accounts.client, get_raw_account_info).Times(0);
  transaction::FinalizedTransfer transfer;
  transfer.set_tx_id(9);
  EXPECT_TRUE(accounts.client.enhance_transfer(transfer).enhanced_steps.empty());
  transaction::FinalizedTransfers transfers;
  *transfers.add_transfers() = transfer;
  const auto enhanced = accounts.client.enhance_transfers(transfers);
  ASSERT_EQ(enhanced.size(), 1u);
  EXPECT_EQ(enhanced[0].finalized_transfer.tx_id(), 9u);
  EXPECT_TRUE(accounts.client.enhance_transfers({}).empty());
}

// Transfers that need no lookup take no place among those enriched at once.
TEST(EnhanceTransfers, ManyTransfersWithoutStepsHoldNoneUp) {
  AccountLedger accounts({{"f", ""}, {"t", ""}});
  transaction::FinalizedTransfers transfers;
  for (std::size_t i = 0; i < R42CoreClient::kMaxTransfersInFlight + 1; ++i) transfers.add_transfers();
  *transfers.add_transfers()->add_transfer_steps() = step("f", "t");
  const auto enhanced = accounts.client.enhance_transfers(transfers);
  ASSERT_EQ(enhanced.size(), R42CoreClient::kMaxTransfersInFlight + 2);
  ASSERT_EQ(enhanced.back().enhanced_steps.size(), 1u);
  EXPECT_EQ(found(enhanced.back().enhanced_steps[0]), "f - t -");
}

TEST(EnhanceTransfer, RunsTwoLookupsAtOncePhaseAfterPhaseStepAfterStep) {
  AccountLedger accounts({{"f1", "p1"}, {"t1", "q1"}, {"p1", ""}, {"q1", ""},
                          {"f2", "p2"}, {"t2", "q2"}, {"p2", ""}, {"q2", ""}});
  transaction::FinalizedTransfer transfer;
  *transfer.add_transfer_steps() = step("f1", "t1");
  *transfer.add_transfer_steps() = step("f2", "t2");
  const auto enhanced = static_cast<const R42CoreClient&>(accounts.starting).enhance_transfer(transfer);

  EXPECT_EQ(accounts.most_in_flight(), 2);
  // Each pair of lookups starts only after the pair before it has ended.
  const std::vector<std::vector<std::string>> pairs{{"f1", "t1"}, {"p1", "q1"}, {"f2", "t2"}, {"p2", "q2"}};
  const auto log = accounts.log();
  ASSERT_EQ(log.size(), 16u);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::vector<std::string> window(log.begin() + static_cast<std::ptrdiff_t>(4 * i),
                                    log.begin() + static_cast<std::ptrdiff_t>(4 * i + 4));
    std::vector<std::string> ids;
    for (auto& e : window) ids.push_back(e.substr(1));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{pairs[i][0], pairs[i][0], pairs[i][1], pairs[i][1]})) << "pair " << i;
  }
  EXPECT_EQ(found(enhanced.enhanced_steps[0]), "f1 p1 t1 q1");
  EXPECT_EQ(found(enhanced.enhanced_steps[1]), "f2 p2 t2 q2");
}

// Lookups that run by themselves are started and waited for on the calling thread alone: two
// per transfer at a time, kMaxTransfersInFlight transfers at once, steps and phases in order.
TEST(EnhanceTransfers, StartedLookupsNeedNoThreadOfTheirOwn) {
  std::map<std::string, std::string> ledger;
  transaction::FinalizedTransfers transfers;
  const int count = 2 * static_cast<int>(R42CoreClient::kMaxTransfersInFlight) + 3;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ledger.insert({{"a" + n, "p" + n}, {"p" + n, ""}, {"b" + n, ""}, {"c" + n, ""}});
    auto& transfer = *transfers.add_transfers();
    transfer.set_tx_id(static_cast<std::uint64_t>(i));
    *transfer.add_transfer_steps() = step("a" + n, "b" + n);
    *transfer.add_transfer_steps() = step("c" + n, "x");
  }
  AccountLedger accounts(ledger);
  const auto enhanced = static_cast<const R42CoreClient&>(accounts.starting).enhance_transfers(transfers);

  EXPECT_EQ(accounts.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(accounts.most_in_flight(), 2 * static_cast<int>(R42CoreClient::kMaxTransfersInFlight));
  ASSERT_EQ(enhanced.size(), static_cast<std::size_t>(count));
  const auto log = accounts.log();
  auto at = [&](const std::string& event) { return std::find(log.begin(), log.end(), event) - log.begin(); };
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(enhanced[i].finalized_transfer.tx_id(), static_cast<std::uint64_t>(i));
    ASSERT_EQ(enhanced[i].enhanced_steps.size(), 2u);
    EXPECT_EQ(found(enhanced[i].enhanced_steps[0]), "a" + n + " p" + n + " b" + n + " -");
    EXPECT_EQ(found(enhanced[i].enhanced_steps[1]), "c" + n + " - - -");
    // The parent after both accounts; the next step after the parent.
    EXPECT_LT(at("-b" + n), at("+p" + n));
    EXPECT_LT(at("-p" + n), at("+c" + n));
  }
}

// A lookup waiting out a back-off holds no other up: the other transfers' lookups, and those
// answered UNAVAILABLE with it, all end before any of them goes again, and each detail still
// lands in its own transfer's step.
TEST(EnhanceTransfers, ALookupInBackOffHoldsNoOtherUp) {
  constexpr int kCount = 6;
  std::map<std::string, std::string> ledger;
  transaction::FinalizedTransfers transfers;
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    ledger.insert({{"a" + n, "p" + n}, {"p" + n, ""}, {"b" + n, ""}});
    *transfers.add_transfers()->add_transfer_steps() = step("a" + n, "b" + n);
  }
  AccountLedger accounts(ledger);
  for (int i = 0; i < kCount; ++i) accounts.unavailable["a" + std::to_string(i)] = 1;
  accounts.unavailable["p0"] = 1;
  const auto enhanced = static_cast<const R42CoreClient&>(accounts.starting).enhance_transfers(transfers);

  ASSERT_EQ(enhanced.size(), static_cast<std::size_t>(kCount));
  const auto log = accounts.log();
  auto at = [&](const std::string& event, int n = 0) {
    auto it = log.begin();
    for (;; ++it) {
      it = std::find(it, log.end(), event);
      if (it == log.end() || n-- == 0) return it - log.begin();
    }
  };
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(found(enhanced[i].enhanced_steps.at(0)), "a" + n + " p" + n + " b" + n + " -");
    for (int j = 0; j < kCount; ++j) {
      EXPECT_LT(at("-a" + std::to_string(j)), at("+a" + n, 1)) << "a" << j << " ended after a" << n << " went again";
      EXPECT_LT(at("-b" + std::to_string(j)), at("+a" + n, 1)) << "b" << j << " ended after a" << n << " went again";
    }
  }
}

TEST(EnhanceTransfers, FailsAsAWholeOnAFailureThatIsNoLedgerAnswer) {
  AccountLedger accounts(std::map<std::string, std::string>{{"a", ""}});
  accounts.hold = [](const std::string& id) {
    if (id == "boom") throw std::runtime_error("out of threads");
  };
  transaction::FinalizedTransfers transfers;
  *transfers.add_transfers()->add_transfer_steps() = step("a", "a");
  *transfers.add_transfers()->add_transfer_steps() = step("boom", "a");
  EXPECT_THROW(accounts.client.enhance_transfers(transfers), std::runtime_error);
}

}  // namespace
