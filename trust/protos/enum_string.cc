/*
 * Looks the number up in the enum's descriptor and falls back to its decimal text.
 */
#include "trust/protos/enum_string.h"

#include <google/protobuf/descriptor.h>

namespace varnel {

std::string EnumString(const google::protobuf::EnumDescriptor* type, int number) {
  if (const auto* value = type->FindValueByNumber(number)) return value->name();
  return std::to_string(number);
}

}  // namespace varnel
