// The engine's side of the first-generation transparency log: proposing the
// entries that record a signature or an attestation, uploading them (and
// recovering the entry the log already holds), fetching an entry by UUID,
// searching for the entries of a signature, and checking an entry offline
// (inclusion proof and signed entry timestamp) against trusted log keys.
//
// Every entry the log hands back is checked to be the entry asked for: a
// fetched entry's body must hash to its UUID, and search results whose
// bodies do not are dropped. An entry the log says it already holds is only
// returned after it passes the offline check against keys the caller
// trusts; the log's own word on its key is never taken.
//
// The operations keep no state and may run on several threads at once with
// the same (read-only) key set and trust material.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/oci/signature.h"
#include "pkg/varnel/keys/named_hash.h"
#include "pkg/varnel/legacy_trust.h"
#include "signing/pkg/signature/key.h"
#include "tlog/pkg/generated/client/pelto_client.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"
#include "trust/pkg/root/trusted_material.h"

namespace varnel {

// The keys an upload that meets an existing entry checks that entry with:
// the trust material when set, else the key set when set, else GetPeltoPubs.
struct TLogTrust {
  const TrustedTransparencyLogPubKeys* keys = nullptr;
  const root::TrustedMaterial* trusted_material = nullptr;
};

// A hashedpeltod 0.0.1 entry of the signature over the data `sha256` has
// been fed (labelled SHA-256 whatever the hash says).
Result<models::LogEntryAnon> TLogUpload(const Context& ctx, client::Pelto& pelto,
                                        std::string_view signature, NamedHash& sha256,
                                        std::string_view pem, const TLogTrust& trust = {});
// The same with the hash's own algorithm: sha256, sha384 or sha512 (any other
// is labelled sha256).
Result<models::LogEntryAnon> TLogUploadWithCustomHash(const Context& ctx, client::Pelto& pelto,
                                                      std::string_view signature, NamedHash& hash,
                                                      std::string_view pem,
                                                      const TLogTrust& trust = {});
// A dsse 0.0.1 or intoto 0.0.1 entry of a DSSE envelope signed by `pem`'s
// key; an empty PEM fails with "public key provided has 0 length".
Result<models::LogEntryAnon> TLogUploadDSSEEnvelope(const Context& ctx, client::Pelto& pelto,
                                                    std::string_view envelope, std::string_view pem,
                                                    const TLogTrust& trust = {});
Result<models::LogEntryAnon> TLogUploadInTotoAttestation(const Context& ctx, client::Pelto& pelto,
                                                         std::string_view envelope,
                                                         std::string_view pem,
                                                         const TLogTrust& trust = {});

// The entry of a 64- or 80-hex-digit UUID, checked to be that entry.
Result<models::LogEntryAnon> GetTlogEntry(const Context& ctx, client::Pelto& pelto,
                                          std::string_view uuid);

// The log's entries of a signature (base64 `signature` over `payload`), or
// of an attestation (empty `signature`; `payload` is the DSSE envelope).
// Entries whose bodies do not hash to their UUIDs are left out; the list
// may be empty.
Result<std::vector<models::LogEntryAnon>> FindTlogEntry(const Context& ctx, client::Pelto& pelto,
                                                        std::string_view signature,
                                                        std::string_view payload,
                                                        std::string_view pem);

// The entry's inclusion proof holds and its signed entry timestamp is by a
// trusted log key: the trust material's logs when given (the key set is
// then not looked at), else the key set's keys.
Status VerifyTLogEntryOffline(const Context& ctx, const models::LogEntryAnon& entry,
                              const TrustedTransparencyLogPubKeys* keys,
                              const root::TrustedMaterial* trusted_material);

// The RFC 6962 leaf hash of the entry's decoded body.
Result<std::string> ComputeLeafHash(const models::LogEntryAnon& entry);

// `set` is an ASN.1 ECDSA signature by `key` over the SHA-256 of the
// RFC 8785 form of the payload; a mismatch is a VerificationFailure holding
// "unable to verify SET".
Status VerifySET(const oci::PeltoPayload& payload, std::string_view set,
                 const signature::PublicKey& key);

namespace internal {
// The 64-hex-digit leaf part of a UUID.
Result<std::string> GetUUID(std::string_view uuid);
// The 16-hex-digit tree ID of an 80-digit UUID; empty for a 64-digit one.
Result<std::string> GetTreeUUID(std::string_view uuid);
// The log answered with the entry asked for (tree IDs compared only when
// both carry one).
Status IsExpectedResponseUUID(std::string_view requested, std::string_view returned);
}  // namespace internal

}  // namespace varnel
