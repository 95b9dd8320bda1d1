/*
 * Walks the DER of subject-alternative-name extensions to pull out the one accepted OtherName, and
 * gathers all listed names of a certificate into one list. UnmarshalOtherNameSAN is strict and
 * hands each [0] entry to ParseOtherName, stopping at the first error. GetSubjectAlternateNames
 * builds on it but drops its errors. ReadDer takes one element off the front of the view it is
 * given, so what remains in the view shows whether data is left over.
 */
#include "signing/pkg/cryptoutils/san.h"

#include <fmt/format.h>

#include "internal/der/der.h"

namespace varnel {
namespace {

// A general name of tag [0], read as OtherName with the implicit tag.
Result<OtherName> ParseOtherName(const DerElement& name) {
  auto structure = [](std::string_view what) {
    return Fail(Error::New(fmt::format("asn1: structure error: {}", what)));
  };
  // The implicit tag [0] replaces the SEQUENCE tag, so the constructed bit is all that is left to
  // tell a SEQUENCE by.
  if (!name.constructed) return structure("tags don't match: expected SEQUENCE");
  std::string_view in = name.content;
  auto id = ReadDer(in);
  if (!id) return Fail(id.error());
  if (id->cls != DerClass::kUniversal || id->tag != 6 || id->constructed) {
    return structure("tags don't match: expected OBJECT IDENTIFIER");
  }
  auto oid = DecodeOid(id->content);
  if (!oid) return Fail(oid.error());
  auto wrapper = ReadDer(in);
  if (!wrapper) return Fail(wrapper.error());
  if (wrapper->cls != DerClass::kContextSpecific || wrapper->tag != 0 || !wrapper->constructed) {
    return structure("tags don't match: expected [0] EXPLICIT");
  }
  std::string_view inner = wrapper->content;
  auto value = ReadDer(inner);
  if (!value) return Fail(value.error());
  if (value->cls != DerClass::kUniversal || value->tag != 12 || value->constructed) {
    return structure("tags don't match: expected UTF8String");
  }
  // Both levels must be used up: inner after the string, in after the wrapper.
  if (!inner.empty() || !in.empty()) return structure("trailing data inside OtherName");
  return OtherName{std::move(*oid), std::string(value->content)};
}

}  // namespace

Result<std::string> UnmarshalOtherNameSAN(const std::vector<CertificateExtension>& extensions) {
  std::vector<std::string> found;
  for (const auto& ext : extensions) {
    if (ext.oid != SANOID) continue;
    std::string_view in = ext.value;
    auto seq = ReadDer(in);
    if (!seq) return Fail(seq.error());
    if (!in.empty()) return Fail(Error::New("trailing data after X.509 extension"));
    if (seq->cls != DerClass::kUniversal || seq->tag != 16 || !seq->constructed) {
      return Fail(Error::New("asn1: structure error: bad SAN sequence"));
    }
    std::string_view names = seq->content;
    while (!names.empty()) {
      auto name = ReadDer(names);
      if (!name) return Fail(name.error());
      // Other kinds of name are skipped; ReadDer has already moved names past this one, so the
      // loop still advances.
      if (name->cls != DerClass::kContextSpecific || name->tag != 0) continue;
      auto other = ParseOtherName(*name);
      if (!other) return Fail(Errorf("could not parse requested OtherName SAN: {}", other.error()));
      // One OtherName of another type fails the whole call, even beside a valid one.
      if (other->ID != OIDOtherName) {
        return Fail(Errorf("unexpected OID for OtherName, expected {}, got {}", OIDOtherName, other->ID));
      }
      found.push_back(std::move(other->Value));
    }
  }
  // The count runs over all SAN extensions together, not per extension.
  if (found.empty()) return Fail(Error::New("no OtherName found"));
  if (found.size() != 1) return Fail(Error::New("expected only one OtherName"));
  return std::move(found.front());
}

std::vector<std::string> GetSubjectAlternateNames(const Certificate& cert) {
  std::vector<std::string> out;
  if (cert.empty()) return out;
  for (auto& v : cert.DNSNames()) out.push_back(std::move(v));
  for (auto& v : cert.EmailAddresses()) out.push_back(std::move(v));
  for (auto& v : cert.IPAddresses()) out.push_back(std::move(v));
  for (auto& v : cert.URIs()) out.push_back(std::move(v));
  // A missing, repeated, malformed or empty OtherName is left out and the other names are still
  // returned.
  if (auto other = UnmarshalOtherNameSAN(cert.Extensions()); other && !other->empty()) {
    out.push_back(std::move(*other));
  }
  return out;
}

}  // namespace varnel
