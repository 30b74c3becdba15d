// The places of a running server's connections, in three budgets: those
// that have not shown a session yet (heads, pairing, the web client's
// files), with a limit per peer address as well; the requests of paired
// devices; and WebSockets, with a limit per device below the whole so that
// one device never takes the room another needs.
//
// Nobody waits for a place. A connection that finds its budget full takes
// the place of an unauthenticated one still reading its request (that one
// is answered 503 and closed), or, when none is reading, is refused
// itself. Taken first: the oldest of those that sent part of a request and
// not the rest (a trickle), then the oldest of those not read from yet. A
// real client's head comes whole, so it never shows a part; a brand-new
// connection is silent only because it has not been read yet, and a
// trickler keeps itself heard, so neither silence nor age alone can pick.
// A connection busy on its answer is never taken: its request reached the
// router, so closing it could lose what it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/ids.hpp"
#include "web-server/address.hpp"

namespace kavo::web_server {

struct AdmissionLimits {
  std::size_t unauthenticated = 128;
  std::size_t unauthenticated_per_peer = 32;
  std::size_t paired = 256;
  std::size_t websockets = 256;
  std::size_t websockets_per_device = 32;
};

struct AdmissionCounts {
  std::size_t unauthenticated = 0;
  std::size_t paired = 0;
  std::size_t websockets = 0;
  friend bool operator==(const AdmissionCounts&, const AdmissionCounts&) = default;
};

class Admission {
 public:
  // Answers the connection 503 and closes it; called at most once, from
  // any thread, outside the admission's lock.
  using Evict = std::function<void()>;

  struct Admitted {
    std::uint64_t id = 0;
    // The places taken back for this one: the caller runs them.
    std::vector<Evict> evicted;
  };
  enum class Refusal : std::uint8_t { Full, DeviceFull };

  explicit Admission(AdmissionLimits limits) : limits_(limits) {}

  // A new connection, unauthenticated; none when it must be refused (its
  // reason logged by the caller as "unauthenticated_budget").
  std::optional<Admitted> admit(const IpAddress& peer, Evict evict);
  // Part of a request came, not the whole of it.
  void heard_part(std::uint64_t id);
  // Its request is being answered: it cannot be taken back until released.
  // False when it was taken back already: its request must not be run.
  bool busy(std::uint64_t id);
  // The head showed a session the server knows: out of the unauthenticated
  // budget. False, changing nothing, when the paired budget is full.
  bool to_paired(std::uint64_t id);
  // An upgrade accepted for `device`.
  std::optional<Refusal> to_websocket(std::uint64_t id, domain::DeviceId device);
  // The connection ended; nothing for one taken back already.
  void release(std::uint64_t id);

  AdmissionCounts counts() const;
  std::size_t total() const;

 private:
  enum class Pool : std::uint8_t { Unauthenticated, Paired, WebSocket };
  struct Entry {
    IpAddress peer;
    Pool pool = Pool::Unauthenticated;
    bool busy = false;
    bool partial = false;
    Evict evict;
    std::optional<domain::DeviceId> device;
  };

  // Under the lock: the reading unauthenticated entry to take back, of
  // `peer` only when given; removed, its evict handed back.
  std::optional<Evict> take_oldest(const IpAddress* peer);
  void leave_pool(Entry& e);

  AdmissionLimits limits_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  // By id: oldest first.
  std::map<std::uint64_t, Entry> entries_;
  std::map<IpAddress, std::size_t> per_peer_;
  std::map<domain::DeviceId, std::size_t> per_device_;
  AdmissionCounts counts_;
};

}  // namespace kavo::web_server
