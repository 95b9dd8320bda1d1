#include "tlog/pkg/pki/pki.h"

#include <map>

#include "tlog/pkg/pki/x509/x509.h"

namespace varnel::pki {
namespace {

Result<std::unique_ptr<PublicKey>> X509Key(Reader& in) {
  auto key = x509::NewPublicKey(in);
  if (!key) return Fail(key.error());
  return std::unique_ptr<PublicKey>(std::move(*key));
}

// The factory row passes no load options: keys verify with the loader's
// defaults.
Result<std::unique_ptr<Signature>> X509Signature(Reader& in) {
  auto sig = x509::NewSignatureWithOpts(in);
  if (!sig) return Fail(sig.error());
  return std::unique_ptr<Signature>(std::move(*sig));
}

const std::map<Format, PkiImpl, std::less<>>& ArtifactFactoryMap() {
  static const auto* table = new std::map<Format, PkiImpl, std::less<>>{
      {Format(kFormatX509), {X509Key, X509Signature}},
  };
  return *table;
}

}  // namespace

Result<ArtifactFactory> NewArtifactFactory(std::string_view format) {
  const auto& table = ArtifactFactoryMap();
  auto it = table.find(format);
  if (it == table.end()) return Fail(Errorf("{} is not a supported PKI format", format));
  return ArtifactFactory(it->second);
}

std::vector<Format> SupportedFormats() {
  std::vector<Format> out;
  for (const auto& [name, impl] : ArtifactFactoryMap()) out.push_back(name);
  return out;
}

}  // namespace varnel::pki
