// What dorvik.cpp defines, as the tests link it (main renamed dorvik_main).
#ifndef TESTS_SLOTPOWER_DORVIK_API_H
#define TESTS_SLOTPOWER_DORVIK_API_H

#include <cstdint>

extern uint16_t portnum;
extern char stopchar;
int rs232Write(char *os);
int rs232Read(char *is);
uint8_t Orvex_Com_Conv(char *str);
int dorvik_main(int argc, char *argv[]);

#endif
