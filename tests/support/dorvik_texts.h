// dorvik's own console texts, as the tests expect them byte for byte.
#ifndef TESTS_SUPPORT_DORVIK_TEXTS_H
#define TESTS_SUPPORT_DORVIK_TEXTS_H

#include <string>

namespace dorvik_texts {

const std::string kBanner =
    "Orvex-7 Serial control Program, Version 2.00.01\n"
    "(C) Copyright 1997-2003 Orvex Test Systems Inc. All rights reserved.\n"
    "\n";
const std::string kUsage =
    "USAGE : dorvik [/CX] [/SX] [/ON | /OFF]\n"
    "        [/CX] : set COM PORT, X=1, 2\n"
    "        [/SX] : set Slot number, X=1, 2, A\n"
    "        [/ON | /OFF] : set Slots ON or OFF.\n"
    "        [/H] : see this help page.\n"
    "for example : dorvik /C1 /SA /ON\n"
    "Write command through COM1 port, turn off the power of all slot on Orvex-7.\n"
    "        [/E] : switch all slots off before a power-on.\n"
    "        [/V] : show the banner first.\n"
    "        [/N] : exit code 3 when no card sits in the slot switched on\n"
    "               (with /SA: in neither slot).\n"
    "Exit codes : 0 done, 1 failed or refused, 2 the controller did not answer,\n"
    "             3 no card (/N), 255 no such COM port.\n";
const std::string kHelp = kBanner + kUsage;
// The error texts hold no banner, unlike `kHelp`.
const std::string kNeedOnOff = "ERROR : Please indicate /ON or /OFF!\n";
const std::string kNeedSlotS = "ERROR : Please indicate slot number! for example /S1\n";
// Differs from `kNeedSlotS` only in its example.
const std::string kNeedSlotU = "ERROR : Please indicate slot number! for example /U1\n";
const std::string kNeedCom = "ERROR : Please indicate COM port number! for example /C1\n";

// After what a frame without a reply printed.
inline std::string no_answer(int com)
{
    return "ERROR : The controller did not answer on COM" + std::to_string(com) + "!\n";
}
// After the reply NG to a frame.
inline std::string refused(const std::string &frame, int com)
{
    return "ERROR : The controller refused " + frame + " on COM" + std::to_string(com) + "!\n";
}
// The whole output of a run whose arguments were refused.
inline std::string not_understood(const std::string &arg)
{
    return kBanner + "ERROR : Option[" + arg + "] not understood!\n" + kUsage;
}
inline std::string disagrees(const std::string &arg, const std::string &earlier)
{
    return kBanner + "ERROR : Option[" + arg + "] disagrees with Option[" + earlier + "]!\n" + kUsage;
}
inline std::string too_many(const std::string &arg)
{
    return kBanner + "ERROR : Option[" + arg + "] is one too many: four options at most!\n" + kUsage;
}

}  // namespace dorvik_texts

#endif
