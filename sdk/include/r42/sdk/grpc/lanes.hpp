// The lanes of a list's lookups over gRPC: channels with a connection each, among which the
// lookups of a list are spread. From the start a lane takes at most kPerLane lookups at once,
// what any connection is known to carry (an HTTP/2 front's usual stream limit is 100 or more),
// and the next lookups go on a new lane, up to kFirstLanes: the window of a list is under way at
// once on a few connections rather than queued on one.
//
// Lanes beyond the first are added only once a lane has been seen connected: a peer that no
// connection reaches (or whose certificate does not verify) meets one lane's attempts, not
// several.
//
// A lane's connections are told apart by the channel's state: each time a lane is seen
// connected after it was not, a new connection (a period) begins. A connection that a refusal
// shows to have ended teaches how many requests the front lets one connection serve: those of
// its lookups that were answered. From then on no connection is given more lookups than that,
// so that the front's quota closes it with none refused; lookups beyond what the open
// connections take wait for the next connection of a lane, or go to a new lane (up to
// kMaxLanes once lookups were refused), or, once every lane is at the quota, wait in line until
// one has room.
//
// A front may let a connection have fewer streams at once than a lane is given: gRPC then holds
// the lookups above that number until a stream is free, and a lookup sent while n were under way
// on its lane is answered only after about n / streams answer times. The first lane's first
// kPerLane lookups (its probes, the first of the list) show it when, quarter by quarter of the
// lane's load at their sending, they took ever longer; answer times that merely vary show no such
// steady growth. A server that answers one call after another shows it as well; but then the
// other first lanes' probes, sent while the first lane's were under way, are held up as long
// again, while behind a stream limit they were answered beside them on their own connections.
// Once both showed it, a lane is given as many lookups at once as the first lane showed it
// carries; more go to another lane (up to kMaxLanes), and only when every lane has that many
// does the least busy take more.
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
  // Where a lookup went: its lane, the connection of the lane it was given to, when, how many
  // lookups the lane had under way then, itself included, and whether its answer's time is one
  // of those that show the streams the lane carries.
  struct Ticket {
    std::size_t lane = 0;
    std::uint64_t period = 0;
    Clock::time_point sent{};
    std::size_t load = 0;
    bool probe = false;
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
  // What a lane takes at once while nothing showed that its connection carries fewer streams,
  // and how many lanes carry a list's lookups then: kFirstLanes * kPerLane is the window.
  static constexpr std::size_t kPerLane = 64;
  static constexpr std::size_t kFirstLanes = 4;
  static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

  // `first` is the transport's own channel: gRPC may send a refused call again on it by itself
  // (its transparent retries), so that its refusals teach nothing. New lanes come from `make_lane`, channels that leave
  // resending to the lookups.
  Lanes(std::shared_ptr<grpc::Channel> first, MakeLane make_lane, Probe probe, Now now = Clock::now);

  // Gives a new lookup (or one sent again after a failure that was not a refusal) its lane: the
  // next lane in turn that is connected and has room, else the next whose next connection has
  // room, else (while there are fewer than kFirstLanes, or once more may be added) a new lane,
  // else the least busy lane below the quota.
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
  // How a lookup's sending ended: with its reply, refused unprocessed, failing otherwise, or
  // dropped unfinished because its list failed (the last two teach nothing, and a connection with
  // a dropped lookup teaches no quota: it might have answered it).
  enum class Outcome { Answered, Refused, Failed, Dropped };
  void ended(const Ticket& ticket, Outcome outcome);

  // How many lookups one connection is given at most (kUnknown until a refusal taught it).
  std::size_t quota() const;
  // How many lookups a lane is given at once before another lane is, once lanes showed that
  // their connections carry fewer than kPerLane streams (kUnknown until then).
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
    std::size_t probes = 0;    // lookups given as probes
    std::size_t probing = 0;   // of those, the ones whose end was not told yet
    std::optional<Clock::time_point> probed{};  // when the last ended
    std::vector<std::pair<std::size_t, Clock::duration>> answers{};  // the first lane's: load, end
  };
  struct Period {
    std::size_t answered = 0;
    std::size_t refused = 0;
    std::size_t underway = 0;
    bool dropped = false;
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
  // What the answer times of the first lane's probes show about the streams its connection
  // carries; and whether the other first lanes' probes bear it out.
  void judge(Lane& lane);
  void conclude();

  MakeLane make_lane_;
  Probe probe_;
  Now now_;
  mutable std::mutex mutex_;
  std::vector<Lane> lanes_;
  std::map<std::pair<std::size_t, std::uint64_t>, Period> periods_;
  std::deque<Waiter*> line_;
  std::size_t cursor_ = 0;
  bool seen_connected_ = false;  // any lane, ever
  std::size_t quota_ = kUnknown;
  std::size_t streams_ = kUnknown;
  std::size_t shown_ = kUnknown;  // the streams the first lane's probes showed, to be borne out
  Clock::duration span_{};        // how long its probes took
  bool wide_ = false;
};

}  // namespace r42::sdk::rpc
