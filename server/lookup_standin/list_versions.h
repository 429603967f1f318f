// The versions of the five hash lists that the stand-in has served and still remembers, so
// that a client holding one of them gets a partial update. Immutable once built: a change
// of the threat list makes a new ListVersions from the old one, and threads share either.
#pragma once

#include "hashlist/rice_decoder.h"
#include "server/lookup_standin/listed_hashes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// How many versions of each list, the current one included, a client may hold and still
// get a partial update.
inline constexpr std::size_t kRememberedVersions = 8;

struct ListVersion {
    std::string version; // 8 opaque bytes, unique across the lists of one stand-in run
    std::shared_ptr<const std::vector<std::uint32_t>> prefixes; // strictly ascending
    std::string checksum; // SHA-256 of the prefixes' bytes in order: the list checksum
    // The whole list in the v5 answer's Rice encoding (RiceParameterFor), made with the
    // version as a server makes what it serves ahead: a client fetching a list of a million
    // prefixes costs the stand-in no encoding. Null for an empty list.
    std::shared_ptr<const hashlist::RiceEncoded> whole;
};

class ListVersions {
public:
    // Version one of every list. `runId` goes into every version, so that a version kept
    // from an earlier run of the stand-in is most likely unknown to this one.
    ListVersions(const ListPrefixes& lists, std::uint32_t runId);

    // A copy with a new current version for each list whose prefixes differ from its
    // current ones; the oldest versions beyond kRememberedVersions are forgotten.
    ListVersions Next(const ListPrefixes& lists) const;

    // `list` indexes hashlist::kThreatLists.
    const ListVersion& Current(std::size_t list) const { return m_history[list].back(); }
    // A remembered version of the list, the current one included; null when unknown.
    const ListVersion* Find(std::size_t list, std::string_view version) const;

private:
    ListVersion MakeVersion(std::vector<std::uint32_t> prefixes);

    std::array<std::deque<ListVersion>, hashlist::kThreatLists.size()> m_history; // oldest first
    std::uint32_t m_runId = 0;
    std::uint32_t m_counter = 0; // versions made so far, across all lists
};

// What a client holding `held` (null: nothing usable) needs to reach `current`: removal
// indices into the held list and the prefixes to add, both ascending.
struct ListChange {
    bool partial = false;
    std::vector<std::uint32_t> removals;
    std::vector<std::uint32_t> additions;
};
ListChange ChangeBetween(const ListVersion* held, const ListVersion& current);

// A Rice parameter that suits ascending values: about log2 of their mean gap, from 3 to 30.
int RiceParameterFor(std::span<const std::uint32_t> values);

} // namespace tarnwick
