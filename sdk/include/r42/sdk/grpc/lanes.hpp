// The lanes of a list's lookups over gRPC: channels with a connection each, among which the
// lookups of a list are spread once a front has refused some of them unprocessed (a front that
// closes a connection after a quota of requests, with an HTTP/2 GOAWAY that refuses the streams
// above its last one), or once lookups are seen to queue on a connection far longer than the
// server takes to answer one (a front that lets a connection have few streams at once).
//
// A lane's connections are told apart by the channel's state: each time a lane is seen
// connected after it was not, a new connection (a period) begins. A connection that a refusal
// shows to have ended teaches how many requests the front lets one connection serve: those of
// its lookups that were answered. From then on no connection is given more lookups than that,
// so that the front's quota closes it with none refused; lookups beyond what the open
// connections take wait for the next connection of a lane, or go to a new lane, or, once every
// lane is at the quota, wait in line until one has room.
//
// How many streams a connection serves at once shows in how long its lookups take: a lookup
// sent while n were under way on its lane and answered after k times the shortest answer seen
// has waited for about n / k streams. So that the answers can show it before the whole window
// queues on one connection, a lane takes a first burst of lookups at once until that many were
// answered, the others waiting for answers. Once a run of answers shows that (a single slow
// answer is the server's), a lane is given that many lookups at once; more go to another lane (up to
// kMaxLanes), and only when every lane has that many does the least busy take more (gRPC holds
// them until a stream is free).
#pragma once

#include <grpc/impl/codegen/connectivity_state.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace grpc {
class Channel;
}  // namespace grpc

namespace r42::sdk::rpc {

class Lanes {
 public:
  using Clock = std::chrono::steady_clock;
  // Where a lookup went: its lane, the connection of the lane it was given to, when, and how
  // many lookups the lane had under way then, itself included.
  struct Ticket {
    std::size_t lane = 0;
    std::uint64_t period = 0;
    Clock::time_point sent{};
    std::size_t load = 0;
  };
  struct Pick {
    std::shared_ptr<grpc::Channel> channel;
    Ticket ticket;
  };
  // A lookup's sending: told its lane once it has one. go() is called with the lanes' lock
  // held (so it must not call back into the lanes), by whichever thread found the room.
  class Waiter {
   public:
    virtual void go(Pick pick) = 0;

   protected:
    ~Waiter() = default;
  };
  // A channel's state; with `connect`, an idle channel starts to connect.
  using Probe = std::function<grpc_connectivity_state(grpc::Channel&, bool connect)>;
  using MakeLane = std::function<std::shared_ptr<grpc::Channel>()>;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::size_t kMaxLanes = 16;
  static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

  // `first` is the transport's own channel: gRPC may send a refused call again on it by itself
  // (its transparent retries), so that its refusals teach nothing. New lanes come from `make_lane`, channels that leave
  // resending to the lookups.
  Lanes(std::shared_ptr<grpc::Channel> first, MakeLane make_lane, Probe probe, Now now = Clock::now);

  // Gives a new lookup (or one sent again after a failure that was not a refusal) its lane: the
  // next lane in turn that is connected and has room, else the next whose next connection has
  // room, else (once lanes may be added) a new lane, else the least busy lane below the quota.
  // Once lookups were refused, the first lane is left alone (it is the transport's own channel,
  // and its refusals teach nothing). When every lane is at the quota, the lookup waits in line behind those
  // already waiting and is given the first room that a lane's next connection brings. A
  // connection given its quota that has nothing under way counts as used up, even when the
  // channel was never seen other than connected (gRPC connects a lane again by itself).
  void next(Waiter& waiter);
  // The same for a lookup that was refused unprocessed: lanes may be added from now on, and one
  // is added now while there are fewer than kMaxLanes.
  void widen(Waiter& waiter);
  // Looks at the lanes again and gives the lookups that wait the room there is.
  void poll();
  // Takes a waiting lookup out of the line: false when it is not in it (it was given its lane).
  bool withdraw(Waiter& waiter);
  // How a lookup's sending ended: with its reply, refused unprocessed, or failing otherwise (the
  // last teaches nothing).
  enum class Outcome { Answered, Refused, Failed };
  void ended(const Ticket& ticket, Outcome outcome);

  // How many lookups one connection is given at most (kUnknown until a refusal taught it).
  std::size_t quota() const;
  // How many lookups a lane is given at once before another lane is (kUnknown until lookups
  // were seen to queue).
  std::size_t streams() const;
  std::size_t size() const;
  // How many lookups wait for room.
  std::size_t waiting() const;

 private:
  struct Lane {
    std::shared_ptr<grpc::Channel> channel;
    bool teaches = true;       // false for the first lane
    bool connected = false;    // when last looked at
    std::uint64_t period = 0;  // of the connection in use, or of the last one
    std::size_t started = 0;   // lookups given to that connection
    std::size_t queued = 0;    // lookups waiting for the next connection
    std::size_t underway = 0;  // lookups given to the lane whose end was not told yet
  };
  struct Period {
    std::size_t answered = 0;
    std::size_t refused = 0;
    std::size_t underway = 0;
  };

  // Looks at the lane's state: a connection that began since, or one that ended.
  void look(std::size_t index);
  Pick give(std::size_t index, bool to_connection);
  void add_lane();
  std::optional<Pick> next_locked();
  // How many lookups a lane takes at once before another lane, or waiting, is called for.
  std::size_t at_once() const;
  // Gives the lookups that wait the room there is, first come first served; then `waiter`, if
  // any, its lane, or a place at the end of the line.
  void serve(Waiter* waiter);
  // What a lookup's end teaches about the connection's quota.
  void settle(const Ticket& ticket, Outcome outcome);
  // What an answer's time teaches about the streams a lane serves at once.
  void time(const Ticket& ticket);

  MakeLane make_lane_;
  Probe probe_;
  Now now_;
  mutable std::mutex mutex_;
  std::vector<Lane> lanes_;
  std::map<std::pair<std::size_t, std::uint64_t>, Period> periods_;
  std::deque<Waiter*> line_;
  std::size_t cursor_ = 0;
  std::size_t quota_ = kUnknown;
  std::size_t streams_ = kUnknown;
  Clock::duration fastest_ = Clock::duration::max();  // the shortest answer seen
  std::size_t queued_in_row_ = 0;                     // answers in a row that waited for a stream
  std::size_t answers_ = 0;                           // lookups answered so far
  bool wide_ = false;
};

}  // namespace r42::sdk::rpc
