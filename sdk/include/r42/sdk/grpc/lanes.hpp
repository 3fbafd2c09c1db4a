// The lanes of a list's lookups over gRPC: channels with a connection each, among which the
// lookups of a list are spread. From the start the window of a list is under way at once on
// kFirstLanes connections, each given its share of it (kFirstShares): the first lane takes the
// first lookups (a short list stays on one connection), the others take the next ones in turn, in
// proportion to their shares, so that lookups sent at the same moment go to each of them.
//
// Lanes beyond the first are added only once a lane has been seen connected: a peer that no
// connection reaches (or whose certificate does not verify) meets one lane's attempts, not
// several.
//
// A lane's connections are told apart by the channel's state: each time a lane is seen
// connected after it was not, a new connection begins. So does one after a connection that a
// refusal or a failure of one of its lookups shows to have ended (or that may have ended: gRPC may
// connect again unseen after a cut), and one after a connection that was given its quota and
// has nothing under way (the front closes it). A lookup given to a lane's next connection that
// ends before the connection comes (none could be made) holds no place in it.
//
// A connection teaches how many requests the front lets one connection serve only when the
// front closed it after answering them: when, once all its lookups ended, some were refused
// and the others answered, none failed (a reset, a restart or a connection that could not be
// made cut it, not the front's quota) and none was dropped unanswered, and the lanes saw it
// begin (the channel not connected before it), so that its count holds every request of one
// connection and nothing else. Even so a count may be off: a lookup given just as the connection
// before ended may have gone to the next one unseen, and lookups that waited for a lane's next
// connection may have gone to two, when gRPC connected again unseen. So the quota is what most
// such connections answered (of counts that as many showed, the largest).
// From then on no connection is given more lookups than that, so that the front's quota closes
// it with none refused; lookups beyond what the open connections take wait for the next
// connection of a lane, or go to a new lane (up to kMaxLanes once lookups were refused), or,
// once every lane is at the quota, wait in line until one has room.
//
// A front may let a connection have fewer streams at once than a lane is given. gRPC then
// holds the requests above that number and writes each only once a stream is free, so that a
// lane answers at most that many per answer time, whatever its load. The transport tells when
// each request of the first window was written, and the lanes judge by that at the first few
// ends of a lane's first-window lookups (those that spent 10 ms or more on the wire): of the
// lane's lookups under way when one ended, those written in the first half of its time on the
// wire carry a stream each; those not written by then, nor within 10 ms of being given, wait for
// one (without a limit none waits: a request is written within moments, however slow the
// server is). A lane whose first such end shows none waiting has a share that fits; otherwise it
// shows a limit of the most streams those ends showed carried (a busy machine may write some of
// the first ones late; never more than the limit). Two first lanes of unlike shares that show
// the same limit (within an eighth) take it as the front's (a busy writer rather leaves each
// lane carrying a part of its own share): from then on a lane is given as many lookups at once
// as it carries; more go to another lane (up to kMaxLanes), and only when every lane has that
// many does the least busy take more. The first window's lookups that a first lane holds
// unwritten beyond the limit are taken back from it and sent on lanes with room (new ones
// first, then the room that ends free): a request that was not written never reached the
// front. One of the larger first lanes whose share fits ends the judgement: there is no limit
// worth spreading for. On a machine so busy that gRPC writes a connection's requests only
// bit by bit, as answers come, a list may spread without a limit.
#pragma once

#include <grpc/impl/codegen/connectivity_state.h>

#include <array>
#include <atomic>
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
  // When a lookup's request was written to its connection: set by the transport's thread that
  // saw the write complete, read by the lanes.
  class Written {
   public:
    void set(Clock::time_point at) { at_.store(at.time_since_epoch().count(), std::memory_order_release); }
    std::optional<Clock::time_point> get() const {
      const Clock::rep at = at_.load(std::memory_order_acquire);
      if (at == kNever) return std::nullopt;
      return Clock::time_point(Clock::duration(at));
    }

   private:
    static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
    std::atomic<Clock::rep> at_{kNever};
  };
  // Where a lookup went: its lane, the connection of the lane it was given to (they are counted
  // per lane), how many lookups the lane had under way then, itself included, and, for
  // the first window's lookups, which the lanes judge by, where the transport marks when its
  // request was written.
  struct Ticket {
    std::size_t lane = 0;
    std::uint64_t connection = 0;
    std::size_t load = 0;
    std::shared_ptr<Written> written{};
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
    // Takes the sending under way back from its lane, if its request was not written yet, and
    // sends it on the lane of `pick` instead: whether it did. Called with the lanes' lock held.
    virtual bool move(Pick pick) = 0;

   protected:
    ~Waiter() = default;
  };
  // A channel's state; with `connect`, an idle channel starts to connect.
  using ChannelState = std::function<grpc_connectivity_state(grpc::Channel&, bool connect)>;
  using MakeLane = std::function<std::shared_ptr<grpc::Channel>()>;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::size_t kMaxLanes = 16;
  static constexpr std::size_t kFirstLanes = 4;
  // What each first lane takes at once while nothing showed that a connection carries fewer
  // streams: the window (256) at once, no lane above what an HTTP/2 front usually lets a
  // connection carry (100), and shares unlike, so that lanes that carry alike whatever their
  // shares show a stream limit, not a busy writer.
  static constexpr std::array<std::size_t, kFirstLanes> kFirstShares{64, 96, 64, 32};
  // What a lane added once lookups were refused takes at once (no stream limit known).
  static constexpr std::size_t kPerLane = 64;
  static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

  // `first` is the transport's own channel: gRPC may send a refused call again on it by itself
  // (its transparent retries), so that its refusals teach nothing. New lanes come from
  // `make_lane`, channels that leave resending to the lookups.
  Lanes(std::shared_ptr<grpc::Channel> first, MakeLane make_lane, ChannelState state, Now now = Clock::now);

  // Gives a new lookup (or one sent again after a failure that was not a refusal) its lane.
  // While no lookup was refused and no stream limit is known: the first lane while it has room
  // for its share, else the first lane with room for the least part of its share (lanes are
  // added so, up to kFirstLanes). Otherwise the next lane in turn that is connected and has room,
  // else the next whose next connection has room, else (while there are fewer than kMaxLanes) a
  // new lane. When no lane has room, the least busy lane below the quota.
  // Once lookups were refused, the first lane is left alone (it is the transport's own channel,
  // and its refusals teach nothing). When every lane is at the quota, the lookup waits in line
  // behind those already waiting and is given the first room that a lane's next connection
  // brings. A connection given its quota that has nothing under way counts as used up, even when
  // the channel was never seen other than connected (gRPC connects a lane again by itself).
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
  // a failed lookup, or a dropped one, teaches no quota: it was cut, or it might have answered
  // it; a failure also ends the lane's connection in the lanes' count). `at` is when it ended, as the
  // transport saw it (by default, now): the lanes judge by the moments things happened.
  enum class Outcome { Answered, Refused, Failed, Dropped };
  void ended(const Ticket& ticket, Outcome outcome, std::optional<Clock::time_point> at = std::nullopt);

  // How many lookups one connection is given at most (kUnknown until a connection that the
  // front closed after answering some taught it).
  std::size_t quota() const;
  // How many lookups a lane is given at once before another lane is, once two of the first
  // lanes showed a stream limit per connection (kUnknown until then).
  std::size_t streams() const;
  std::size_t size() const;
  // How many lookups wait for room.
  std::size_t waiting() const;
  // Whether the lanes still judge by the moments things happen (when a request was written, when
  // a lane's connection closed or came): while the first lanes are not judged yet, once lookups
  // were refused, and behind a stream limit. Only a list that the first lanes carry as they are
  // does not.
  bool live() const noexcept { return live_.load(std::memory_order_relaxed); }

 private:
  // One of the first window's lookups on a lane.
  struct Probe {
    std::uint64_t connection = 0;
    Clock::time_point given{};
    std::shared_ptr<Written> written{};
    std::optional<Clock::time_point> ended{};
    Waiter* waiter = nullptr;  // the lookup's, while it has not ended
  };
  struct Lane {
    std::shared_ptr<grpc::Channel> channel;
    bool teaches = true;           // false for the first lane
    bool connected = false;        // when last looked at
    std::uint64_t connection = 0;  // of the connection in use, or of the last one
    bool down = true;              // seen not connected since that connection began
    bool seen_begin = false;       // that connection was seen to begin (not taken to)
    std::size_t started = 0;       // lookups given to that connection
    std::size_t queued = 0;        // lookups waiting for the next connection
    std::size_t underway = 0;      // lookups given to the lane whose end was not told yet
    std::vector<Probe> probes{};   // the first window's lookups given to it
    std::size_t judgements = 0;    // ends that judged it so far
    bool fits = false;             // its first judgement showed no lookup waiting for a stream
    std::size_t shown = kUnknown;  // the most streams its ends showed it carries, lookups waiting
  };
  // What a connection of a lane that teaches has done so far.
  struct ConnectionCount {
    std::size_t answered = 0;
    std::size_t refused = 0;
    std::size_t underway = 0;
    bool failed = false;
    bool dropped = false;
    bool seen_begin = false;  // the lanes saw the channel not connected before it
  };

  // Looks at the lane's channel: a connection that began since, or one that ended.
  void watch(std::size_t index);
  Pick give(std::size_t index, bool to_connection);
  void add_lane();
  std::optional<Pick> next_locked();
  // The first window's pick (see next): nothing when every first lane has its share.
  std::optional<std::size_t> first_window_lane() const;
  // How many lookups the lane takes at once before another lane, or waiting, is called for.
  std::size_t room_of(std::size_t index) const;
  // Whether the lane may take one more lookup now, given the quota.
  bool has_room(std::size_t index) const;
  // Gives the lookups that wait the room there is, first come first served; then `waiter`, if
  // any, its lane, or a place at the end of the line.
  void serve(Waiter* waiter);
  // Gives `waiter` its lane (a probe of the first window keeps whose it is).
  void hand(Waiter& waiter, Pick pick);
  // What a lookup's end teaches about the connection's quota.
  void learn_quota(const Ticket& ticket, Outcome outcome);
  // At one of the first ends of the lane's first-window lookups that spent long enough on the
  // wire to tell: whether its share fits (the first such end), or how many streams it carries.
  void judge_lane(Lane& lane, const Probe& ending);
  // Whether the lanes judged so far agree on a limit, or show there is none.
  void compare_first_lanes();
  // Once a limit is known: the first window's lookups that a first lane holds unwritten beyond
  // the streams it carries go to lanes with room (and new ones) instead.
  void move_held();
  // Takes back what give() counted for a lookup that was not sent after all.
  void take_back(std::size_t lane, std::uint64_t connection);

  MakeLane make_lane_;
  ChannelState state_of_;
  Now now_;
  mutable std::mutex mutex_;
  std::vector<Lane> lanes_;
  std::map<std::pair<std::size_t, std::uint64_t>, ConnectionCount> connections_;
  std::deque<Waiter*> line_;
  std::size_t next_in_turn_ = 0;  // the lane the round of picks starts from
  bool seen_connected_ = false;   // any lane, ever
  std::size_t quota_ = kUnknown;
  std::map<std::size_t, std::size_t> taught_;  // how many connections that taught a quota served each count
  std::size_t streams_ = kUnknown;
  bool compared_ = false;  // the first lanes were compared (or cannot be any more)
  bool holding_ = false;   // a first lane may hold lookups unwritten beyond the streams it carries
  bool refusals_ = false;  // lookups were refused: lanes may be added up to kMaxLanes
  std::atomic<bool> live_{true};  // see live(); set under mutex_, where the flags above change
};

}  // namespace r42::sdk::rpc
