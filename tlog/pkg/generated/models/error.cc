/*
 * Names the two optional members of an error body in a schema built once.
 */
#include "tlog/pkg/generated/models/error.h"

namespace varnel::models {

const Schema<Error>& Error::Describe() {
  using R = Error;
  static const Schema<R> schema{
      Field("code", &R::Code).OmitEmpty(),
      Field("message", &R::Message).OmitEmpty(),
  };
  return schema;
}

}  // namespace varnel::models
