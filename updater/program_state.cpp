/*
 * Defines the shared values with their state at start-up.
 */
#include "program_state.h"

namespace updater {

std::int16_t intLanguage = 0;
std::int32_t lngFileSize = 0;
std::string strSerial;
std::int16_t blnUpdateOK = False;
std::int16_t blnErrorShown = False;
// With -1, "after it" begins at entry 0.
int intUnitOpenIndex = -1;
std::string strTempFolder;
std::string strDownloadFile;
std::string strUnitDataFile;

} // namespace updater
