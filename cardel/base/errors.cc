#include "cardel/base/errors.h"

namespace cardel {

const platform::Error& ErrInvalidArgument() {
  static const platform::Error e = platform::Error::New("invalid argument");
  return e;
}

const platform::Error& ErrResourceLimitExceeded() {
  static const platform::Error e = platform::Error::New("resource limit exceeded");
  return e;
}

}  // namespace cardel
