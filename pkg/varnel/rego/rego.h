// Judging a policy input document with Rego policy files: the files are
// read as modules of the policy language (version-0 syntax) and asked
// "data.signature.allow"; the document passes when that yields exactly the
// boolean true. Each call prepares its own query; nothing is cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel::rego {

// The fixed query every policy answers.
inline constexpr std::string_view kAllowQuery = "data.signature.allow";

// Empty when the policies allow the document. Otherwise: one error when the
// files cannot be read or prepared, the document is not JSON, or evaluation
// fails; one "expression value, %v, is not true" per result expression when
// the answer is anything but one true; or one "result is undefined for query
// 'data.signature.allow'" when there is no answer. Numbers in the document
// keep their exact text.
std::vector<Error> ValidateJSON(std::string_view json, const std::vector<std::string>& files);

}  // namespace varnel::rego
