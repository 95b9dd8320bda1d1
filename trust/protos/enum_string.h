// The text form of a protobuf enum value as messages print it: the value's
// name ("SHA2_256", "PKIX_ED25519"), or its number in decimal when the number
// has no name (an open enum can hold any number, e.g. one read from a newer
// document).
#pragma once

#include <string>

#include <google/protobuf/generated_enum_reflection.h>

namespace varnel {

std::string EnumString(const google::protobuf::EnumDescriptor* type, int number);

// For generated enum types: EnumString(dev::bramwick::common::v1::SHA2_256).
template <typename E>
  requires google::protobuf::is_proto_enum<E>::value
std::string EnumString(E value) {
  return EnumString(google::protobuf::GetEnumDescriptor<E>(), static_cast<int>(value));
}

}  // namespace varnel
