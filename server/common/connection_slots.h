// Who holds the HTTPS server's connection slots, and which connection gives up its slot
// when a new one finds no room: caps per source address, per network (/24 for IPv4, /64
// for IPv6) and in all, and the choice of the connection that has waited longest without
// sending a whole request, taken from the busiest address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

struct sockaddr;

namespace tarnwick {

// Where a connection comes from, as the bytes that identify its address and its network:
// a family tag, then the address bytes that count (IPv4: all 4 for the address, the first
// 3 for the network; IPv6: 16 and 8). An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is its
// IPv4 address, so that a dual-stack listener counts IPv4 clients as IPv4.
struct ConnectionSource {
    using Key = std::array<std::uint8_t, 17>;
    Key address{};
    Key network{};

    bool operator==(const ConnectionSource&) const = default;
};

// Null for anything but an IPv4 or IPv6 address.
std::optional<ConnectionSource> SourceOf(const sockaddr* address);
// The same from numeric text ("192.0.2.7", "2001:db8::1"); null when it is neither.
std::optional<ConnectionSource> SourceOf(std::string_view numericAddress);

struct ConnectionCaps {
    std::size_t total = 0;
    std::size_t perAddress = 0;
    std::size_t perNetwork = 0;
};

// The open connections in the order they were accepted, counted per address and network.
// Not thread-safe: the server keeps it under its own mutex.
class ConnectionSlots {
public:
    using Id = void*;

    explicit ConnectionSlots(ConnectionCaps caps) : m_caps(caps) {}

    struct Admission {
        bool admitted = false;
        // Not null when the new connection takes this one's place: its slot is given back
        // already, and the caller must close it.
        Id evicted = nullptr;
    };

    // Whether a new connection from `source` may come in. When its address, its network or
    // the whole server holds as many as the cap allows, the smallest of those full groups
    // gives up a connection for which `waiting` is true (one that has not sent a whole
    // request yet): of those, the oldest from the address that holds the most connections
    // in the group. A slot freed there is free in every larger group too. When the full
    // group has no such connection, the new one is refused. Takes no slot: Hold does, once
    // the connection exists.
    Admission Admit(const ConnectionSource& source, const std::function<bool(Id)>& waiting);

    void Hold(Id id, const ConnectionSource& source);
    // Gives back the slot of `id`; nothing happens when it holds none.
    void Release(Id id);
    std::size_t Held() const { return m_order.size(); }

private:
    using Counts = std::map<ConnectionSource::Key, std::size_t>;
    struct Entry {
        Id id;
        ConnectionSource source;
        Counts::iterator addressCount; // its address's entry in m_perAddress
    };

    // Keeps m_countsHeld true when one address's count goes from `from` to `to`.
    void CountChanged(std::size_t from, std::size_t to);

    ConnectionCaps m_caps;
    std::list<Entry> m_order; // oldest first
    std::unordered_map<Id, std::list<Entry>::iterator> m_where;
    Counts m_perAddress;                             // no zero counts kept
    Counts m_perNetwork;                             // no zero counts kept
    std::map<std::size_t, std::size_t> m_countsHeld; // addresses holding each count, no zeros
};

} // namespace tarnwick
