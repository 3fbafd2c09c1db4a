// The lanes of a list's lookups over gRPC: channels with a connection each, among which the
// lookups of a list are spread once a front has refused some of them unprocessed (a front that
// closes a connection after a quota of requests, with an HTTP/2 GOAWAY that refuses the streams
// above its last one).
//
// A lane's connections are told apart by the channel's state: each time a lane is seen
// connected after it was not, a new connection (a period) begins. A connection that a refusal
// shows to have ended teaches how many requests the front lets one connection serve: those of
// its lookups that were answered. From then on no connection is given more lookups than that,
// so that the front's quota closes it with none refused; lookups beyond what the open
// connections take wait for the next connection of a lane, or go to a new lane.
#pragma once

#include <grpc/impl/codegen/connectivity_state.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace grpc {
class Channel;
}  // namespace grpc

namespace r42::sdk::rpc {

class Lanes {
 public:
  // Where a lookup went: its lane, and the connection of the lane it was given to.
  struct Ticket {
    std::size_t lane = 0;
    std::uint64_t period = 0;
  };
  struct Pick {
    std::shared_ptr<grpc::Channel> channel;
    Ticket ticket;
  };
  // A channel's state; with `connect`, an idle channel starts to connect.
  using Probe = std::function<grpc_connectivity_state(grpc::Channel&, bool connect)>;
  using MakeLane = std::function<std::shared_ptr<grpc::Channel>()>;

  static constexpr std::size_t kMaxLanes = 16;
  static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

  // `first` is the transport's own channel: gRPC sends a refused call again on it by itself,
  // so that its refusals teach nothing. New lanes come from `make_lane`, channels that leave
  // resending to the lookups.
  Lanes(std::shared_ptr<grpc::Channel> first, MakeLane make_lane, Probe probe);

  // The lane of a new lookup (or of one sent again after a failure that was not a refusal): the
  // next lane in turn that is connected and has room, else the next whose next connection has
  // room, else (once lanes may be added) a new lane, else the next lane in turn.
  Pick next();
  // The lane of a lookup that was refused unprocessed: lanes may be added from now on, and one
  // is added now while there are fewer than kMaxLanes.
  Pick widen();
  // How a lookup's sending ended: with its reply, refused unprocessed, or failing otherwise (the
  // last teaches nothing).
  enum class Outcome { Answered, Refused, Failed };
  void ended(const Ticket& ticket, Outcome outcome);

  // How many lookups one connection is given at most (kUnknown until a refusal taught it).
  std::size_t quota() const;
  std::size_t size() const;

 private:
  struct Lane {
    std::shared_ptr<grpc::Channel> channel;
    bool teaches = true;       // false for the first lane
    bool connected = false;    // when last looked at
    std::uint64_t period = 0;  // of the connection in use, or of the last one
    std::size_t started = 0;   // lookups given to that connection
    std::size_t queued = 0;    // lookups waiting for the next connection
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
  Pick next_locked();

  MakeLane make_lane_;
  Probe probe_;
  mutable std::mutex mutex_;
  std::vector<Lane> lanes_;
  std::map<std::pair<std::size_t, std::uint64_t>, Period> periods_;
  std::size_t cursor_ = 0;
  std::size_t quota_ = kUnknown;
  bool wide_ = false;
};

}  // namespace r42::sdk::rpc
