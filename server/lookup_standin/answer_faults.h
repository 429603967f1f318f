// Faults that keep a v5 local-list answer well formed but change what it says: full
// hashes with a threat type or attribute the client may not know, with no details or
// one byte short, and hash lists without their checksum. They rewrite the real answer
// in its own encoding (JSON or protobuf). Pure work over bytes, safe on any thread.
#pragma once

#include "server/lookup_standin/fault_rules.h"

namespace tarnwick {

// Whether `kind` is one of the rewrites below.
bool IsAnswerRewrite(FaultKind kind);

// `real` rewritten as `rule` says when it is an answer of the API the rewrite is for
// (hashes:search for the full-hash rewrites, hashList and hashLists:batchGet for
// no-checksum) and a 200; any other answer unchanged.
StandinReply RewriteAnswer(const FaultRule& rule, StandinReply real, LookupApi api);

} // namespace tarnwick
