#include "server/common/connection_slots.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace tarnwick {
namespace {

constexpr std::uint8_t kIpv4Tag = 4;
constexpr std::uint8_t kIpv6Tag = 6;

ConnectionSource FromBytes(std::uint8_t tag, const std::uint8_t* bytes, std::size_t size,
                           std::size_t networkBytes) {
    ConnectionSource source;
    source.address[0] = tag;
    source.network[0] = tag;
    std::memcpy(source.address.data() + 1, bytes, size);
    std::memcpy(source.network.data() + 1, bytes, networkBytes);
    return source;
}

template <typename Key> void Decrease(std::map<Key, std::size_t>& counts, const Key& key) {
    const auto found = counts.find(key);
    if (found != counts.end() && --found->second == 0) {
        counts.erase(found);
    }
}

std::size_t CountOf(const std::map<ConnectionSource::Key, std::size_t>& counts,
                    const ConnectionSource::Key& key) {
    const auto found = counts.find(key);
    return found != counts.end() ? found->second : 0;
}

} // namespace

std::optional<ConnectionSource> SourceOf(const sockaddr* address) {
    if (address == nullptr) {
        return std::nullopt;
    }
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return FromBytes(kIpv4Tag, reinterpret_cast<const std::uint8_t*>(&v4->sin_addr), 4, 3);
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            return FromBytes(kIpv4Tag, bytes + 12, 4, 3);
        }
        return FromBytes(kIpv6Tag, bytes, 16, 8);
    }
    return std::nullopt;
}

std::optional<ConnectionSource> SourceOf(std::string_view numericAddress) {
    const std::string text(numericAddress);
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return SourceOf(reinterpret_cast<const sockaddr*>(&v4));
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return SourceOf(reinterpret_cast<const sockaddr*>(&v6));
    }
    return std::nullopt;
}

ConnectionSlots::Admission ConnectionSlots::Admit(const ConnectionSource& source,
                                                  const std::function<bool(Id)>& waiting) {
    // The groups nest (address within network within all), so the smallest full one is the
    // one to make room in: a connection of it leaves every group it belongs to.
    const ConnectionSource::Key ConnectionSource::*group = nullptr;
    if (CountOf(m_perAddress, source.address) >= m_caps.perAddress) {
        group = &ConnectionSource::address;
    } else if (CountOf(m_perNetwork, source.network) >= m_caps.perNetwork) {
        group = &ConnectionSource::network;
    } else if (m_order.size() < m_caps.total) {
        return {true, nullptr};
    }
    // The room comes from the address that holds the most in the group, so that a client
    // with one connection is not pushed out by a crowd that keeps reconnecting; of that
    // address, its oldest. One pass, oldest first: no candidate can hold more than the
    // busiest address of all, so the first to hold that many is the one, and under a flood
    // from many addresses that is usually the first waiting connection. This runs for every
    // accept while the server is full, so it must not cost a look-up per connection held.
    const std::size_t bound = group == &ConnectionSource::address
                                  ? CountOf(m_perAddress, source.address)
                              : m_countsHeld.empty() ? 0
                                                     : m_countsHeld.rbegin()->first;
    const Entry* chosen = nullptr;
    for (const Entry& entry : m_order) {
        if (group != nullptr && !(entry.source.*group == source.*group)) {
            continue;
        }
        const std::size_t count = entry.addressCount->second;
        if ((chosen == nullptr || count > chosen->addressCount->second) && waiting(entry.id)) {
            chosen = &entry;
            if (count >= bound) {
                break;
            }
        }
    }
    if (chosen == nullptr) {
        return {false, nullptr};
    }
    const Id evicted = chosen->id;
    Release(evicted);
    return {true, evicted};
}

void ConnectionSlots::Hold(Id id, const ConnectionSource& source) {
    if (m_where.count(id) != 0) {
        return;
    }
    const auto address = m_perAddress.try_emplace(source.address, 0).first;
    CountChanged(address->second, address->second + 1);
    ++address->second;
    ++m_perNetwork[source.network];
    m_where[id] = m_order.insert(m_order.end(), Entry{id, source, address});
}

void ConnectionSlots::Release(Id id) {
    const auto found = m_where.find(id);
    if (found == m_where.end()) {
        return;
    }
    const Entry& entry = *found->second;
    CountChanged(entry.addressCount->second, entry.addressCount->second - 1);
    if (--entry.addressCount->second == 0) {
        m_perAddress.erase(entry.addressCount);
    }
    Decrease(m_perNetwork, entry.source.network);
    m_order.erase(found->second);
    m_where.erase(found);
}

void ConnectionSlots::CountChanged(std::size_t from, std::size_t to) {
    if (from != 0) {
        Decrease(m_countsHeld, from);
    }
    if (to != 0) {
        ++m_countsHeld[to];
    }
}

} // namespace tarnwick
