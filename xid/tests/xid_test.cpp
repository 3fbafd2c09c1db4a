/*
 * Checks the xid encoding and generator against worked examples. FakeMachine replaces the system
 * Sources with a file map, host name, pid and a queue of random bytes, and records each path read.
 * Tests use it to choose which machine value, process value and counter seed new_generator picks,
 * and in what order it consumes random bytes. Helpers decode the seconds and counter fields from
 * an ID's bytes. One test uses the real sources and clock to check the text length and that text
 * order follows byte order.
 */
#include "r42/xid/xid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using r42::xid::Generator;
using r42::xid::ID;
using r42::xid::IDGenerationError;
using Clock = std::chrono::system_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Fewer than kSize listed bytes leave the rest zero.
ID id_of(std::initializer_list<std::uint8_t> bytes) {
  std::array<std::uint8_t, ID::kSize> b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return ID(b);
}

// Reads bytes 0 to 3 big-endian, the inverse of the time packing in new_id_with_time.
std::uint32_t seconds_of(const ID& id) {
  const auto& b = id.bytes();
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// Bytes 9 to 11 hold only the low 24 bits of the generator's counter.
std::uint32_t counter_of(const ID& id) {
  const auto& b = id.bytes();
  return std::uint32_t{b[9]} << 16 | std::uint32_t{b[10]} << 8 | b[11];
}

// A machine made up for one test: files by path, a host name, a process id and a queue of
// random bytes. It records which files were asked for.
struct FakeMachine {
  std::map<std::string, std::string> files;
  std::optional<std::string> host = "host";
  std::uint32_t pid = 0x4242;
  // Bytes are consumed front-first; running out throws, so a test that supplies too few bytes
  // fails instead of reading garbage.
  std::deque<std::uint8_t> random;
  // Every read_file call in order, misses included.
  std::vector<std::string> reads;

  r42::xid::Sources sources() {
    r42::xid::Sources s;
    s.random_bytes = [this](std::span<std::uint8_t> out) {
      for (auto& b : out) {
        if (random.empty()) throw std::logic_error("fake random source is empty");
        b = random.front();
        random.pop_front();
      }
    };
    s.read_file = [this](const std::string& path) -> std::optional<std::string> {
      reads.push_back(path);
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    s.host_name = [this] { return host; };
    s.process_id = [this] { return pid; };
    return s;
  }
};

constexpr const char* kDbus = "/var/lib/dbus/machine-id";
constexpr const char* kEtc = "/etc/machine-id";

}  // namespace

TEST(XidEncode, WorkedExamples) {
  struct Case {
    ID id;
    std::string text;
  } cases[] = {
      {id_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), "000g40o40k30e209185g"},
      {id_of({}), "00000000000000000000"},
      {id_of({255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}), "vvvvvvvvvvvvvvvvvvvg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id.encode(), c.text);
    std::ostringstream out;
    out << c.id;
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(XidGenerator, ByteLayoutAndTimeDecode) {
  // Arguments are counter, process and machine. Only the low two bytes 56 78 of the process value
  // appear, and 1700000000 is 0x6553F100.
  Generator g(0x0A0B0C, 0x12345678, {0x01, 0x02, 0x03});
  auto time = Clock::time_point(1700000000s + 999ms);
  auto id = g.new_id_with_time(time);
  EXPECT_EQ(id.to_vec(), (Bytes{0x65, 0x53, 0xF1, 0x00, 0x01, 0x02, 0x03, 0x56, 0x78, 0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(seconds_of(id), 1700000000u);  // the fraction of the second is dropped
}

TEST(XidGenerator, TimeField) {
  struct Case {
    Clock::duration since_epoch;
    std::uint32_t seconds;
  } cases[] = {
      {0s, 0},
      {std::chrono::seconds(1ll << 32), 0},  // the 32-bit field wraps in 2106
      {std::chrono::seconds((1ll << 32) + 5), 5},
      {1s - 1ns, 0},
  };
  // A zero counter and machine leave only the time field varying; each call still advances the
  // counter.
  Generator g(0, 0, {});
  for (const auto& c : cases) EXPECT_EQ(seconds_of(g.new_id_with_time(Clock::time_point(c.since_epoch))), c.seconds);
}

TEST(XidGenerator, TimeBeforeEpochFailsAndLeavesTheCounter) {
  Generator g(7, 0, {});
  // -1ns checks that a sub-second negative time is rejected rather than truncated to 0 seconds.
  for (Clock::duration before : {Clock::duration(-1s), Clock::duration(-1ns)}) {
    try {
      g.new_id_with_time(Clock::time_point(before));
      ADD_FAILURE() << "no error";
    } catch (const IDGenerationError& e) {
      EXPECT_STREQ(e.what(), "second time provided was later than self");
      EXPECT_EQ(e.debug(), R"(IDGenerationError("second time provided was later than self"))");
    }
  }
  // The counter still starts at 7, so neither failed call advanced it.
  EXPECT_EQ(counter_of(g.new_id_with_time(Clock::time_point(1s))), 7u);
}

TEST(XidGenerator, CounterWrapsInTheIdOnly) {
  FakeMachine m;
  m.random = {0xFF, 0xFF, 0xFF};
  // A readable machine-id file means new_generator needs only the three seed bytes, which is all
  // the fake queue holds.
  m.files[kEtc] = "abc";
  auto g = r42::xid::new_generator(m.sources());
  auto t = Clock::time_point(100s);
  // With seed 0xFFFFFF the next count is 0x1000000, which the 24-bit field shows as 0.
  EXPECT_EQ(counter_of(g.new_id_with_time(t)), 0xFFFFFFu);
  EXPECT_EQ(counter_of(g.new_id_with_time(t)), 0u);
  EXPECT_EQ(counter_of(g.new_id_with_time(t)), 1u);
}

TEST(XidGenerator, CounterStartsAtTheRandomValueAndCountsUp) {
  FakeMachine m;
  m.random = {0x01, 0x02, 0x03};
  m.files[kEtc] = "abc";
  auto g = r42::xid::new_generator(m.sources());
  std::set<std::string> texts;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    auto id = g.new_id_with_time(Clock::time_point(100s));
    EXPECT_EQ(counter_of(id), 0x010203u + i);
    texts.insert(id.encode());
  }
  // All draws share one time, so distinct texts come from the counter alone.
  EXPECT_EQ(texts.size(), 1000u);
}

TEST(XidGenerator, ThreadsSharingOneGeneratorGetDistinctCounters) {
  Generator g(0, 0, {});
  // 20000 draws from a zero start stay below 2^24, so any repeated 24-bit field means two threads
  // got the same count.
  constexpr int kThreads = 4, kDraws = 5000;
  std::vector<std::vector<std::uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) seen[t].push_back(counter_of(g.new_id()));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), std::size_t{kThreads * kDraws});
}

TEST(XidGenerator, MachineValue) {
  const std::array<std::uint8_t, 3> md5_abc{0x90, 0x01, 0x50};
  const std::array<std::uint8_t, 3> random{0xA1, 0xB2, 0xC3};
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::string> host;
    std::array<std::uint8_t, 3> machine;
    bool etc_read;
  } cases[] = {
      {"dbus file wins", {{kDbus, "abc"}, {kEtc, "other"}}, "host", md5_abc, false},
      {"white space only: random, /etc not read", {{kDbus, " \t\r\n\v\f"}, {kEtc, "abc"}}, "host", random, false},
      {"dbus missing, /etc trimmed", {{kEtc, "abc\n"}}, "host", md5_abc, true},
      {"dbus not UTF-8", {{kDbus, "\xff\xfe"}, {kEtc, "\xe2\x80\x83" "abc\xc2\xa0"}}, "host", md5_abc, true},
      {"host name", {}, "abc", md5_abc, true},
      {"empty host name", {}, "", random, true},
      {"host name not UTF-8", {}, "\xff", random, true},
  };
  for (const auto& c : cases) {
    FakeMachine m;
    m.files = c.files;
    m.host = c.host;
    // Three seed bytes come first, then the fallback machine bytes, so a fallback gives A1 B2 C3.
    m.random = {0, 0, 0, random[0], random[1], random[2]};
    auto g = r42::xid::new_generator(m.sources());
    EXPECT_EQ(g.machine(), c.machine) << c.name;
    // etc_read shows whether machine_text went past the dbus file; the cpuset read is a different
    // path and is not counted.
    EXPECT_EQ(std::count(m.reads.begin(), m.reads.end(), kEtc), c.etc_read ? 1 : 0) << c.name;
    auto id = g.new_id_with_time(Clock::time_point(1s));
    EXPECT_TRUE(std::equal(c.machine.begin(), c.machine.end(), id.bytes().begin() + 4)) << c.name;
  }
}

TEST(XidGeneratorDeathTest, HostNameRefusedStopsTheRun) {
  FakeMachine m;
  m.host = std::nullopt;
  m.random = {0, 0, 0};
  // The run must exit with code 101 after writing exactly the message and a newline to stderr.
  EXPECT_EXIT(r42::xid::new_generator(m.sources()), testing::ExitedWithCode(101),
              "^can not fetch machine's hostname\n$");
}

TEST(XidGenerator, ProcessValue) {
  struct Case {
    std::optional<std::string> cpuset;
    std::uint32_t process;
  } cases[] = {
      {std::nullopt, 0x12345},
      {"", 0x12345},                           // the CRC of no bytes is 0
      {"123456789", 0x12345 ^ 0xCBF43926u},    // the CRC-32 check value
      {std::string("/\n\0\xff", 4), 0x12345 ^ 0xF9800A2Fu},
  };
  for (const auto& c : cases) {
    FakeMachine m;
    // 0x12345 is wider than 16 bits, yet the ID keeps only bytes 7 and 8 of the process value.
    m.pid = 0x12345;
    m.files[kEtc] = "abc";
    if (c.cpuset) m.files["/proc/self/cpuset"] = *c.cpuset;
    m.random = {0, 0, 0};
    auto g = r42::xid::new_generator(m.sources());
    EXPECT_EQ(g.process(), c.process);
    auto id = g.new_id_with_time(Clock::time_point(1s));
    EXPECT_EQ(id.bytes()[7], std::uint8_t(c.process >> 8));
    EXPECT_EQ(id.bytes()[8], std::uint8_t(c.process));
  }
}

TEST(XidGenerator, SystemGeneratorMakesSortableTexts) {
  auto g = r42::xid::new_generator();
  auto before = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  auto id = g.new_id();
  EXPECT_GE(seconds_of(id), static_cast<std::uint32_t>(before));
  // Allows five seconds between reading the clock and drawing the ID.
  EXPECT_LE(seconds_of(id), static_cast<std::uint32_t>(before + 5));

  auto a = g.new_id_with_time(Clock::time_point(1000s));
  auto b = g.new_id_with_time(Clock::time_point(1001s));
  for (const auto& x : {id, a, b}) {
    auto text = x.encode();
    EXPECT_EQ(text.size(), ID::kTextSize);
    // The last character carries one data bit and four zero bits, so it can only be '0' or 'g'.
    EXPECT_TRUE(text.back() == '0' || text.back() == 'g') << text;
  }
  // One second later sorts later as text and as bytes, since the seconds lead and the alphabet
  // ascends.
  EXPECT_LT(a.encode(), b.encode());
  EXPECT_LT(a.to_vec(), b.to_vec());
}
