#include "pkg/work/errors.h"

namespace vusk::work {

const errors::ErrorPtr& ErrJobCancelled() {
  static const errors::ErrorPtr err = errors::New("job cancelled", 0x4003a);
  return err;
}

// Kept here until pkg/errors carries its predefined values.
const errors::ErrorPtr& ErrIfaceDisabled() {
  static const errors::ErrorPtr err = errors::New("network interface was disabled", 0x40057);
  return err;
}

}  // namespace vusk::work
