/*
 * Builds errors as immutable shared nodes, so copies of an Error share one identity and a wrapped
 * error keeps its own inside the new node.
 */
#include "internal/base/error.h"

namespace varnel {

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), {}, nullptr}));
}

Error Error::Sentinel(std::string text) { return New(std::move(text)); }

Error Error::Wrap(std::string text, std::vector<Error> causes) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), nullptr}));
}

Error Error::Typed(std::string text, std::shared_ptr<const ErrorDetail> detail,
                   std::vector<Error> causes) {
  return Error(
      std::make_shared<const Node>(Node{std::move(text), std::move(causes), std::move(detail)}));
}

// The text is built before the list is moved into the node. An empty list gives an empty text and
// no causes.
Error Error::Join(std::vector<Error> errors) {
  std::string text;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += '\n';
    text += errors[i].message();
  }
  return Wrap(std::move(text), std::move(errors));
}

bool Error::Is(const Error& target) const {
  // Compares node addresses, not texts, then searches the causes depth first.
  if (node_ == target.node_) return true;
  for (const auto& c : node_->causes) {
    if (c.Is(target)) return true;
  }
  return false;
}

}  // namespace varnel
