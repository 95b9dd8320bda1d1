// Trust material for tests that sign against the loopback services: every
// service given is trusted from an hour ago on, under the key or
// certificates it serves with, and the certificate authority's CT log with
// it. Test-only code: never link it into the tool.
#pragma once

#include <memory>
#include <string>

#include "testing/fake_dravin_ca.h"
#include "testing/fake_pelto_log.h"
#include "testing/fake_tile_log.h"
#include "testing/openssl_tsa.h"
#include "trust/pkg/root/trusted_root.h"

namespace varnel {

struct LoopbackServices {
  const FakeDravinCa* ca = nullptr;
  // Trusted under its own root and leaf unless these PEM texts replace them
  // (a test of an answer from an authority nobody trusts).
  const OpensslTsa* tsa = nullptr;
  std::string tsa_root_pem;
  std::string tsa_leaf_pem;
  const FakePeltoLog* log = nullptr;
  const FakeTileLog* tile = nullptr;
};

std::shared_ptr<root::TrustedRoot> LoopbackTrustedRoot(const LoopbackServices& services);

}  // namespace varnel
