#pragma once

// The watch loop's reading of the journal and of the unit's serial number, apart from the
// window so that each rule can be checked on its own (serial_number.h).

#include "serial_number.h"

namespace updater {

} // namespace updater
