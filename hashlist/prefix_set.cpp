#include "hashlist/prefix_set.h"

#include "hashlist/sha256.h"

#include <algorithm>

namespace tarnwick::hashlist {

std::uint32_t PrefixFromBytes(std::string_view bytes) {
    if (bytes.size() < 4) {
        return 0;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string PrefixBytes(std::uint32_t prefix) {
    return {static_cast<char>(prefix >> 24), static_cast<char>(prefix >> 16),
            static_cast<char>(prefix >> 8), static_cast<char>(prefix)};
}

void AppendPrefixBytes(std::span<const std::uint32_t> prefixes, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + prefixes.size() * 4);
    char* write = out.data() + start;
    for (const std::uint32_t prefix : prefixes) {
        *write++ = static_cast<char>(prefix >> 24);
        *write++ = static_cast<char>(prefix >> 16);
        *write++ = static_cast<char>(prefix >> 8);
        *write++ = static_cast<char>(prefix);
    }
}

std::optional<PrefixSet> PrefixSet::FromSorted(std::vector<std::uint32_t> prefixes) {
    if (std::adjacent_find(prefixes.begin(), prefixes.end(), std::greater_equal<>()) !=
        prefixes.end()) {
        return std::nullopt;
    }
    return PrefixSet(std::move(prefixes));
}

bool PrefixSet::Contains(std::uint32_t prefix) const {
    return std::binary_search(m_prefixes.begin(), m_prefixes.end(), prefix);
}

std::string PrefixSet::Checksum() const {
    Sha256 digest;
    // Fed in blocks so that a million prefixes need neither a million calls nor a
    // second copy of the list.
    constexpr std::size_t kBlock = 4096;
    std::string block;
    block.reserve(kBlock * 4);
    for (std::size_t start = 0; start < m_prefixes.size(); start += kBlock) {
        block.clear();
        const std::size_t count = std::min(kBlock, m_prefixes.size() - start);
        AppendPrefixBytes(prefixes().subspan(start, count), block);
        digest.Update(block);
    }
    return digest.Finish();
}

} // namespace tarnwick::hashlist
