// The v4 lookup: a batch of up to kBatchSize URLs POSTed to threatMatches:find in the
// request format the maker's service hands out.
#include "check/lookup_mode.h"
#include "core/app_state.h"
#include "protocol/service_protocol.h"

namespace tarnwick {
namespace {

// Holds only the address and the body format, both set in the constructor and only read
// afterwards. LookUp is CallFor followed by LookUpWith, so a call built ahead and one built on the
// spot are sent the same way.
class ThreatMatchesMode final : public LookupMode {
public:
    ThreatMatchesMode(const LookupSetup& setup, const std::string& host)
        : m_url(LookupUrl(host, setup.m_strLookupKey)), m_format(setup.m_strRequestFormat) {}

    RowStore::BatchLimits BatchLimits() const override {
        RowStore::BatchLimits limits;
        limits.maxRows = kBatchSize;
        return limits;
    }

    BatchOutcome LookUp(const RowStore::Batch& batch, const CallSender& send) override {
        // CallFor returns a call for any batch here, which the dereference relies on; if it could
        // return nullopt, a check would have to come first.
        return LookUpWith(batch, *CallFor(batch), send);
    }

    std::optional<LookupCall> CallFor(const RowStore::Batch& batch) const override {
        return LookupCall{m_url, "POST", ExpandLookupBody(m_format, batch.urls)};
    }

    // The batch goes unused because its URLs are already in the call's body.
    BatchOutcome LookUpWith(const RowStore::Batch& /*batch*/, const LookupCall& call,
                            const CallSender& send) override {
        return LookUpInOneCall(call, &LookupMatches::Parse, send);
    }

private:
    std::string m_url;
    std::string m_format;
};

} // namespace

std::unique_ptr<LookupMode> MakeThreatMatchesMode(const LookupSetup& setup,
                                                  const std::string& host) {
    return std::make_unique<ThreatMatchesMode>(setup, host);
}

} // namespace tarnwick
