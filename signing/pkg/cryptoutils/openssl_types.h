// The shared OpenSSL owners and error reader (internal/openssl) under the
// names this folder uses, and a big-number printer. Backend detail: only .cc
// files and tests include this header.
#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "internal/base/error.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"

namespace varnel::cryptoutils_internal {

using openssl::BioPtr;
using openssl::BignumPtr;
using openssl::BnCtxPtr;
using openssl::EcGroupPtr;
using openssl::EcPointPtr;
using openssl::EvpMdCtxPtr;
using openssl::EvpPkeyCtxPtr;
using openssl::EvpPkeyPtr;
using openssl::GeneralNamesPtr;
using openssl::OpensslError;
using openssl::X509Ptr;

// Decimal text of a big number.
std::string BignumDecimal(const BIGNUM* bn);

}  // namespace varnel::cryptoutils_internal
