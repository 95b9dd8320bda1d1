/*
 * Submits a bundle's signed content to a transparency log and appends the entry the log returns to
 * the bundle's verification material. GetTransparencyLogEntry picks one of two protocol
 * generations by Version; both accept a DSSE envelope or a message signature, with the
 * verification key as PEM. Each path builds its log client on first use and keeps it in the shared
 * options for later calls. The message is modified only as the last step, so a failed call leaves
 * it as it was.
 */
#include "trust/pkg/sign/transparency.h"

#include <utility>

#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/options.h"
#include "tlog/pkg/client/pelto_client.h"
#include "tlog/pkg/generated/client/create_log_entry.h"
#include "tlog/pkg/tle/tle.h"
#include "tlog/pkg/types/dsse/dsse.h"
#include "tlog/pkg/types/hashedpeltod/hashedpeltod.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/util/sha.h"
#include "tlog2/pkg/generated/protobuf/dsse.pb.h"
#include "tlog2/pkg/generated/protobuf/hashedpeltod.pb.h"
#include "trust/pkg/tuf/client.h"
#include "trust/protos/protojson.h"

namespace varnel::sign {
namespace {

namespace v2 = dev::bramwick::pelto::v2;

constexpr std::chrono::milliseconds kDefaultLogTimeout{30000};

// A non-null pointer is kept, not copied, so the defaults written here and later show up in the
// caller's own object. Version 0 becomes 1, which selects FirstGeneration.
std::shared_ptr<PeltoOptions> Normalised(std::shared_ptr<PeltoOptions> options) {
  if (!options) options = std::make_shared<PeltoOptions>();
  if (options->Version == 0) options->Version = 1;
  return options;
}

// The proposed first-generation entry of the bundle's content.
Result<models::ProposedEntryPtr> Propose(const Context& ctx, std::string_view pem,
                                         const BundleMessage& message) {
  // Runs on every proposal, ahead of any use of the entry types below.
  types::kinds::RegisterKinds();
  types::ArtifactProperties props;
  props.PublicKeyBytes = {std::string(pem)};
  if (message.has_dsse_envelope()) {
    // The envelope goes in whole as JSON, so no separate signature or hash is set for this kind.
    auto envelope = ProtoToJson(message.dsse_envelope());
    if (!envelope) return Fail(envelope.error());
    props.ArtifactBytes = std::move(*envelope);
    return types::dsse::New()->CreateProposedEntry(ctx, "", props);
  }
  if (message.has_message_signature()) {
    const auto& ms = message.message_signature();
    // The bundle holds the digest as raw bytes, while this property takes hex text: 32 bytes
    // become 64 characters before PrefixSHA sees them.
    props.ArtifactHash = util::PrefixSHA(HexEncode(ms.message_digest().digest()));
    props.SignatureBytes = ms.signature();
    props.PKIFormat = "x509";
    return types::hashedpeltod::New()->CreateProposedEntry(ctx, "", props);
  }
  return Fail(Error::New("unable to find signature in bundle"));
}

}  // namespace

Pelto::Pelto(std::shared_ptr<PeltoOptions> options) : options_(Normalised(std::move(options))) {}

std::shared_ptr<Pelto> NewPelto(std::shared_ptr<PeltoOptions> options) {
  return std::make_shared<Pelto>(std::move(options));
}

Status Pelto::GetTransparencyLogEntry(const Context& ctx, std::string_view pem,
                                      BundleMessage& message) {
  // A Version of 0 was already turned into 1 at construction. A value such as 3 fails here, before
  // any request is built.
  switch (options_->Version) {
    case 1:
      return FirstGeneration(ctx, pem, message);
    case 2:
      return SecondGeneration(ctx, pem, message);
    default:
      return Fail(Errorf("unknown pelto version: {}", options_->Version));
  }
}

Status Pelto::FirstGeneration(const Context& ctx, std::string_view pem, BundleMessage& message) {
  auto proposed = Propose(ctx, pem, message);
  if (!proposed) return Fail(proposed.error());

  auto params = client::entries::NewCreateLogEntryParamsWithContext(ctx);
  params.SetProposedEntry(*proposed);
  // Zero is replaced in the options themselves, so 0 becomes 30000 ms for later calls too. A
  // negative value skips SetTimeout.
  if (options_->Timeout.count() == 0) options_->Timeout = kDefaultLogTimeout;
  if (options_->Timeout.count() > 0) params.SetTimeout(options_->Timeout);

  // A client supplied in the options is used as it is. Otherwise one is built once and stored,
  // after which changes to BaseURL or Retries no longer have an effect.
  if (!options_->Client) {
    auto pelto =
        client::GetPeltoClient(options_->BaseURL, {client::WithUserAgent(tuf::ConstructUserAgent()),
                                                   client::WithRetryCount(options_->Retries)});
    if (!pelto) return Fail(pelto.error());
    options_->Client = (*pelto)->Entries;
  }
  auto created = options_->Client->CreateLogEntry(&params);
  if (!created) return Fail(created.error());
  const auto& payload = (*created)->Payload;
  // The payload is keyed by entry identifier, and the ETag names the one just created. A missing
  // key is reported as an error instead of taking whichever entry comes first.
  auto entry = payload.find((*created)->ETag);
  if (entry == payload.end()) {
    return Fail(Errorf("log answer holds no entry {}", (*created)->ETag));
  }
  auto tle = tle::GenerateTransparencyLogEntry(entry->second);
  if (!tle) return Fail(tle.error());
  *message.mutable_verification_material()->add_tlog_entries() = std::move(*tle);
  return {};
}

Status Pelto::SecondGeneration(const Context& ctx, std::string_view pem, BundleMessage& message) {
  auto block = DecodePem(pem);
  if (!block) return Fail(Error::New("no PEM block in the verification key"));
  // The initial error is only a placeholder: each branch below either assigns key or returns.
  Result<signature::PublicKey> key = Fail(Error::New("unreachable"));
  if (block->type == "PUBLIC KEY") {
    key = ParsePKIXPublicKey(block->bytes);
  } else if (block->type == "CERTIFICATE") {
    // For a certificate only the key is extracted here, to determine the algorithm. block->bytes
    // still holds the full certificate for the verifier.
    auto cert = Certificate::ParseDER(block->bytes);
    if (!cert) return Fail(cert.error());
    key = cert->PublicKey();
  } else {
    return Fail(Errorf("unknown key type: {}", block->type));
  }
  if (!key) return Fail(key.error());

  signature::LoadOptions load;
  // A message signature reaches the log as a digest without the artifact. Plain Ed25519 needs the
  // whole message to verify, so the prehashed variant is requested; an envelope carries its own
  // payload and keeps the default.
  if (message.has_message_signature()) load.push_back(signature::WithED25519ph(true));
  auto details = signature::GetDefaultAlgorithmDetails(*key, load);
  if (!details) return Fail(Errorf("getting algorithm details: {}", details.error()));

  v2::Verifier verifier;
  // The cast carries the number over unchanged, so the registry's values must agree with those of
  // the protobuf enum.
  verifier.set_key_details(
      static_cast<dev::bramwick::common::v1::PublicKeyDetails>(details->GetSignatureAlgorithm()));
  // The field is chosen by what the bundle holds, not by the PEM type, and the DER is copied
  // undecoded. The pem passed in must therefore match the bundle's material: a CERTIFICATE block
  // when it has a certificate, a PUBLIC KEY block otherwise.
  if (message.verification_material().has_certificate()) {
    verifier.mutable_x509_certificate()->set_raw_bytes(block->bytes);
  } else {
    verifier.mutable_public_key()->set_raw_bytes(block->bytes);
  }

  // Both requests live at function scope because request points into one of them until Add
  // returns.
  v2::DSSERequestV002 dsse_request;
  v2::HashedPeltodRequestV002 hashed_request;
  const google::protobuf::Message* request = nullptr;
  if (message.has_dsse_envelope()) {
    *dsse_request.mutable_envelope() = message.dsse_envelope();
    *dsse_request.add_verifiers() = verifier;
    request = &dsse_request;
  } else if (message.has_message_signature()) {
    hashed_request.set_digest(message.message_signature().message_digest().digest());
    hashed_request.mutable_signature()->set_content(message.message_signature().signature());
    *hashed_request.mutable_signature()->mutable_verifier() = verifier;
    request = &hashed_request;
  } else {
    return Fail(Error::New("unable to find signature in bundle"));
  }

  // As with the first generation, a writer already in the options takes precedence, and a new one
  // is stored only once its creation has succeeded.
  if (!options_->ClientV2) {
    auto writer = tlog2::write::NewWriter(
        options_->BaseURL, {tlog2::client::WithUserAgent(tuf::ConstructUserAgent())});
    if (!writer) return Fail(Errorf("creating pelto v2 client: {}", writer.error()));
    options_->ClientV2 = std::move(*writer);
  }
  // Add takes the request through its protobuf base type, so one call serves both kinds.
  auto entry = options_->ClientV2->Add(ctx, *request);
  if (!entry) return Fail(Errorf("adding pelto v2 entry: {}", entry.error()));
  *message.mutable_verification_material()->add_tlog_entries() = std::move(*entry);
  return {};
}

}  // namespace varnel::sign
