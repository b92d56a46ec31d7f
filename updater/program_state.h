#pragma once

// The program-wide values the modules share, as the program has always shared them: plain
// values, one instance each, set and read by the procedures that the comments name.

#include <cstdint>
#include <string>

namespace updater {

// Truth values are 16-bit: True is -1, False is 0.
constexpr std::int16_t True = -1;
constexpr std::int16_t False = 0;

// 0 English, 1 French, 2 Dutch, 3 Finnish, 4 Swedish; any other value reads as English.
extern std::int16_t intLanguage;
// Expected size of the data download in bytes; learned by the download, kept in the settings.
extern std::int32_t lngFileSize;
// The connected unit's serial number as the watch loop decoded it.
extern std::string strSerial;
// The update run may go on (and, at its end, succeeded).
extern std::int16_t blnUpdateOK;
// The update run has shown an error status.
extern std::int16_t blnErrorShown;
// The journal index of the "Port Open OK" of the unit being updated, or -1 where the watch loop
// found none before its serial number. The presence checks read only the entries after it.
extern int intUnitOpenIndex;

// The working folder (with its trailing separator) and the two working file names.
extern std::string strTempFolder;
extern std::string strDownloadFile;
extern std::string strUnitDataFile;

} // namespace updater
