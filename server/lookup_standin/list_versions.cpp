/*
 * Keeps a bounded history of each list's contents and works out what the holder of an older
 * version must change. Next copies the histories and appends only where prefixes differ; the
 * copies share the prefix data through pointers. ChangeBetween accepts what Find returns, null
 * included, together with Current.
 */
#include "server/lookup_standin/list_versions.h"

#include "hashlist/prefix_set.h"
#include "hashlist/sha256.h"

#include <algorithm>
#include <bit>

namespace tarnwick {

ListVersions::ListVersions(const ListPrefixes& lists, std::uint32_t runId) : m_runId(runId) {
    for (std::size_t i = 0; i < lists.size(); ++i) {
        m_history[i].push_back(MakeVersion(lists[i]));
    }
}

ListVersion ListVersions::MakeVersion(std::vector<std::uint32_t> prefixes) {
    ++m_counter;
    std::string bytes;
    hashlist::AppendPrefixBytes(prefixes, bytes);
    hashlist::Sha256 digest;
    digest.Update(bytes);
    std::shared_ptr<const hashlist::RiceEncoded> whole;
    if (!prefixes.empty()) {
        // Never fails: the prefixes are ascending and the parameter is in range.
        whole = std::make_shared<const hashlist::RiceEncoded>(
            *hashlist::EncodeRiceValues(prefixes, RiceParameterFor(prefixes)));
    }
    // The prefixes are moved away here, so hashing and encoding, which read them, have to come
    // first. The counter runs across all lists, which keeps versions of different lists distinct.
    return {hashlist::PrefixBytes(m_runId) + hashlist::PrefixBytes(m_counter),
            std::make_shared<const std::vector<std::uint32_t>>(std::move(prefixes)),
            digest.Finish(), std::move(whole)};
}

ListVersions ListVersions::Next(const ListPrefixes& lists) const {
    ListVersions next = *this;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (*Current(i).prefixes == lists[i]) {
            continue;
        }
        next.m_history[i].push_back(next.MakeVersion(lists[i]));
        // At most one version is added per call, so dropping one is enough to restore the limit.
        if (next.m_history[i].size() > kRememberedVersions) {
            next.m_history[i].pop_front();
        }
    }
    return next;
}

// The pointer leads into this object's history and must not outlive it.
const ListVersion* ListVersions::Find(std::size_t list, std::string_view version) const {
    for (const ListVersion& held : m_history[list]) {
        if (held.version == version) {
            return &held;
        }
    }
    return nullptr;
}

ListChange ChangeBetween(const ListVersion* held, const ListVersion& current) {
    ListChange change;
    const std::vector<std::uint32_t>& now = *current.prefixes;
    if (held == nullptr) {
        change.additions = now;
        return change;
    }
    change.partial = true;
    const std::vector<std::uint32_t>& old = *held->prefixes;
    std::size_t i = 0;
    std::size_t j = 0;
    // Merges two strictly ascending lists. From {1, 5, 9} to {1, 7, 9}, 5 < 7 records removal
    // index 1, 7 < 9 records addition 7, and equal values are skipped.
    while (i < old.size() || j < now.size()) {
        if (j == now.size() || (i < old.size() && old[i] < now[j])) {
            change.removals.push_back(static_cast<std::uint32_t>(i++));
        } else if (i == old.size() || now[j] < old[i]) {
            change.additions.push_back(now[j++]);
        } else {
            ++i;
            ++j;
        }
    }
    return change;
}

int RiceParameterFor(std::span<const std::uint32_t> values) {
    if (values.size() < 2) {
        return 3;
    }
    // For {0, 1000, 2000} the mean gap is 1000, its bit width 10 and the result 9. A mean gap of 0
    // gives -1, which the clamp raises to 3.
    const std::uint64_t meanGap =
        (std::uint64_t{values.back()} - values.front()) / (values.size() - 1);
    const int log2 = static_cast<int>(std::bit_width(meanGap)) - 1;
    return std::clamp(log2, 3, 30);
}

} // namespace tarnwick
