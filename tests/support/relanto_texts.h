// relanto's own console texts, as the tests expect them byte for byte
// (line feeds as on the host; testkit::crlf gives the DOS form).
#ifndef TESTS_SUPPORT_RELANTO_TEXTS_H
#define TESTS_SUPPORT_RELANTO_TEXTS_H

#include <cstdio>
#include <string>

namespace relanto_texts {

// The two banner lines the PCIViewer constructor prints.
inline const std::string BANNER =
    "\nVelmira Systems - http://www.velmira-systems.example\n"
    "Velmira - Relanto (DOS/V86 version) ver 3.10\n\n";
inline const std::string HELP =
    "Usage: relanto wbflag filename\n"
    "wbflag : PCICFG Write Back Error Log Control Flag\n"
    "\t0:(default) Turn on Devices Error Log\n"
    "\t1: Turn Off Devices Error Log\n"
    "filename : Filename for storing PCICFG\n";
inline const std::string INIT = "initialize pcitopci bridge ok!\n";
inline const std::string R0 = "Restore 0 function\n\n";
inline const std::string R1 = "Restore 1 function\n\n";
inline const std::string R2 = "Restore 2 function\n\n";
inline const std::string R3 = "Restore 3 function\n\n";
inline const std::string R4 = "Restore 4 function\n\n";
inline const std::string R5 = "Restore 5 function\n\n";
inline const std::string NO_BRIDGE_PAIR =
    "Could not restore bridge couple config identifier successfully !!\n";
inline const std::string NO_DATA_LINE = "Error:Couldn't Access Configuration Record from File\n";
inline const std::string FATAL = "Fatal Error:Couldn't Restore Configuration Successfully !!";
inline const std::string DOTS(50, '.');
// A log on a full disk, and the line of a restore that was complete but
// for its log.
inline const std::string LOG_NOT_WRITTEN = "cannot write log file! \nReason: the disk is full.\n";
inline const std::string ONLY_THE_LOG = "Every record was restored; only the log relanto.log was not written.\n";
// After a bridge record's function was absent.
inline const std::string NO_CARDS =
    "No card function was restored: without the 2nd bridge the card's bus is unset !!\n";
inline const std::string CHECK_SLOT =
    "Check that the slot is powered; store before the power cycle, restore after it.\n";

// A data line with fewer fields than the store tool writes for its record:
// the console line and the log line.
inline std::string short_line(unsigned bus, unsigned dev, unsigned fn, int fields, int stored)
{
    char text[96];
    snprintf(text, sizeof text, "Short data line: Bus:%x Dev:%x Func:%x holds %d of %d fields !!\n", bus,
             dev, fn, fields, stored);
    return text;
}
inline std::string short_line_log(unsigned bus, unsigned dev, unsigned fn, int fields, int stored)
{
    char text[64];
    snprintf(text, sizeof text, "0x2002 0x%.2X 0x%.2X 0x%.2X 0x%.4X 0x%.4X\n", bus, dev, fn,
             (unsigned)fields, (unsigned)stored);
    return text;
}

}  // namespace relanto_texts

#endif
