// dorvik's own console texts, as the tests expect them byte for byte.
#ifndef TESTS_SUPPORT_DORVIK_TEXTS_H
#define TESTS_SUPPORT_DORVIK_TEXTS_H

#include <string>

namespace dorvik_texts {

// Ends with a blank line. As a namespace-scope const it has internal linkage, so several test
// sources can include this header without clashing.
const std::string kBanner =
    "Orvex-7 Serial control Program, Version 2.00.01\n"
    "(C) Copyright 1997-2003 Orvex Test Systems Inc. All rights reserved.\n"
    "\n";
// Built from `kBanner`, which must stay defined above it: strings in one source file are
// initialised in order.
const std::string kHelp = kBanner +
    "USAGE : dorvik [/CX] [/SX] [/ON | /OFF]\n"
    "        [/CX] : set COM PORT, X=1, 2\n"
    "        [/SX] : set Slot number, X=1, 2, A\n"
    "        [/ON | /OFF] : set Slots ON or OFF.\n"
    "        [/H] : see this help page.\n"
    "for example : dorvik /C1 /SA /ON\n"
    "Write command through COM1 port, turn off the power of all slot on Orvex-7.\n";
// The error texts hold no banner, unlike `kHelp`.
const std::string kNeedOnOff = "ERROR : Please indicate /ON or /OFF!\n";
const std::string kNeedSlotS = "ERROR : Please indicate slot number! for example /S1\n";
// Differs from `kNeedSlotS` only in its example.
const std::string kNeedSlotU = "ERROR : Please indicate slot number! for example /U1\n";
const std::string kNeedCom = "ERROR : Please indicate COM port number! for example /C1\n";

}  // namespace dorvik_texts

#endif
