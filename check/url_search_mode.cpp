// The v5 lookup: up to kV5MaxUrls URLs a GET to urls:search, within kV5MaxQueryBytes
// of query.
#include "check/lookup_mode.h"
#include "core/app_state.h"

namespace tarnwick {
namespace {

class UrlSearchMode final : public LookupMode {
public:
    UrlSearchMode(const LookupSetup& setup, const std::string& host)
        : m_base("https://" + host), m_key(setup.m_strLookupKey) {}

    // Both limits hold at once: a batch is bounded by its row count and by its summed cost, and
    // V5QueryCost is the measure that kV5MaxQueryBytes is compared with, so the two must change
    // together.
    RowStore::BatchLimits BatchLimits() const override {
        RowStore::BatchLimits limits;
        limits.maxRows = kV5MaxUrls;
        limits.maxCost = kV5MaxQueryBytes;
        limits.cost = &V5QueryCost;
        return limits;
    }

    // Dereferencing without a check is sound because CallFor returns a call for every batch here.
    BatchOutcome LookUp(const RowStore::Batch& batch, const CallSender& send) override {
        return LookUpWith(batch, *CallFor(batch), send);
    }

    std::optional<LookupCall> CallFor(const RowStore::Batch& batch) const override {
        return LookupCall{m_base + V5SearchPath(batch.urls, m_key), "GET", ""};
    }

    // The batch goes unused: its URLs are already in the call's address, so the call must be the
    // one CallFor built for that same batch.
    BatchOutcome LookUpWith(const RowStore::Batch& /*batch*/, const LookupCall& call,
                            const CallSender& send) override {
        return LookUpInOneCall(call, &LookupMatches::ParseV5, send);
    }

private:
    std::string m_base;
    std::string m_key;
};

} // namespace

std::unique_ptr<LookupMode> MakeUrlSearchMode(const LookupSetup& setup, const std::string& host) {
    return std::make_unique<UrlSearchMode>(setup, host);
}

} // namespace tarnwick
