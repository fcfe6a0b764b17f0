// Host stand-in for bionic's property call: a property's value is the environment variable of
// exactly the property's name, so `env 'vendor.camera...=1' program` sets it for one run.
#include <stdlib.h>
#include <string.h>

#include "platform/property_api.h"

extern "C" __attribute__((visibility("default"))) int __system_property_get(const char* name,
                                                                            char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  const char* found = name != nullptr ? getenv(name) : nullptr;
  if (found == nullptr) return 0;
  size_t length = strlen(found);
  if (length > PROP_VALUE_MAX - 1) length = PROP_VALUE_MAX - 1;
  memcpy(value, found, length);
  value[length] = '\0';
  return static_cast<int>(length);
}
