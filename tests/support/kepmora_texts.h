// kepmora's help page, as the tests expect it byte for byte (line feeds as
// on the host; testkit::crlf gives the DOS form).
#ifndef TESTS_SUPPORT_KEPMORA_TEXTS_H
#define TESTS_SUPPORT_KEPMORA_TEXTS_H

namespace kepmora_texts {

inline const char *const HELP =
    "Usage: kepmora [savefile]\n"
    "Stores the PCI configuration of the fixture's two bridges (256 bytes each)\n"
    "and of every function of the card behind them (64 bytes each) in savefile,\n"
    "default shed.txt, for relanto to write back after the power cycle.\n"
    "Only a store that succeeds replaces savefile, the previous one kept with\n"
    "the extension .BAK (shed.bak); a store that fails leaves both as they were.\n"
    "kepmora.log in the current folder gets the outcome code; README.TXT and\n"
    "the manual page (man kepmora) explain the codes. Exit status 0: stored.\n";

}  // namespace kepmora_texts

#endif
