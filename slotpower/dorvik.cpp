// dorvik: switch the slot power of the fixture through the Orvex-7 slot power
// controller on COM1 or COM2, and check the status byte after a power-on.
//
// The serial link goes through the BIOS serial port services (int 14h) only:
// AH = function, AL = data byte, DX = port index.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>

#include "platform.h"

// int 14h functions
#define RS232_INIT 0x00
#define RS232_SEND 0x01
#define RS232_RECEIVE 0x02

// 9600 baud, no parity, one stop bit, eight data bits
#define RS232_PARAMS 0xE3

// Filler the controller may put anywhere in a reply; dropped on receive.
#define RS232_FILLER 0x60

// Receive calls one rs232Read makes at most. At 9600 baud about 960
// characters arrive per second, so 1024 calls are a second of unbroken
// filler: as long as a BIOS waits for one character before it gives up.
// A line that sends only filler for that long is treated like a silent one.
#define RS232_MAX_RECEIVES 1024

uint16_t portnum = 0;  // 0 = COM1, 1 = COM2
char stopchar = 0;     // frame terminator, both directions

static uint16_t rs232Call(uint8_t function, uint8_t data)
{
    struct bios_regs regs;
    memset(&regs, 0, sizeof(regs));
    regs.eax = ((uint32_t)function << 8) | data;
    regs.edx = portnum;
    bios_interrupt(0x14, &regs);
    return (uint16_t)regs.eax;
}

static void rs232Init(void)
{
    rs232Call(RS232_INIT, RS232_PARAMS);
}

// Sends the command os and then the stop character.
int rs232Write(char *os)
{
    uint16_t z;

    for (z = 0; z < strlen(os); z++)
        rs232Call(RS232_SEND, (uint8_t)os[z]);
    rs232Call(RS232_SEND, (uint8_t)stopchar);
    return 1;
}

// Receives one reply into is (at least 17 bytes): at most 16 characters,
// the stop character included when it came, then NUL. The line status is
// not looked at, so a time-out stores its low byte like a character.
int rs232Read(char *is)
{
    int count = 0;
    char inchar;
    int DONE = 0;
    int calls = 0;

    while (DONE == 0) {
        inchar = (char)(rs232Call(RS232_RECEIVE, 0) & 0xFF);
        calls++;
        if (inchar != RS232_FILLER) {
            is[count] = inchar;
            count++;
        }
        if (inchar == stopchar)
            DONE = 1;
        if (count > 15)
            DONE = 1;
        if (calls >= RS232_MAX_RECEIVES)
            DONE = 1;
    }
    is[count] = 0;
    return 1;
}

void companypage(void)
{
    printf("Orvex-7 Serial control Program, Version 2.00.01\n");
    printf("(C) Copyright 1997-2003 Orvex Test Systems Inc. All rights reserved.\n");
    printf("\n");
}

void helppage(void)
{
    companypage();
    printf("USAGE : dorvik [/CX] [/SX] [/ON | /OFF]\n");
    printf("        [/CX] : set COM PORT, X=1, 2\n");
    printf("        [/SX] : set Slot number, X=1, 2, A\n");
    printf("        [/ON | /OFF] : set Slots ON or OFF.\n");
    printf("        [/H] : see this help page.\n");
    printf("for example : dorvik /C1 /SA /ON\n");
    printf("Write command through COM1 port, turn off the power of all slot on Orvex-7.\n");
}

// The status byte of a status reply: the hex digits at positions 1 and 2.
uint8_t Orvex_Com_Conv(char *str)
{
    char tmpc[10];
    char *stopc;
    unsigned long rdata;

    tmpc[0] = '0';
    tmpc[1] = 'x';
    tmpc[2] = str[1];
    tmpc[3] = str[1] ? str[2] : 0;
    tmpc[4] = 0;
    rdata = strtoul(tmpc, &stopc, 16);
    (void)stopc;
    return (uint8_t)(rdata & 0xFF);
}

static char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

int main(int argc, char *argv[])
{
    int cset = 0, sset = 0, oset = 0, eset = 0, verbose = 0;
    uint8_t rtval = 1;
    // Without a slot option the report of a power command is given: it
    // names every option that command needs.
    char cmd = 'S';
    char slot = '1';
    char onoff = 0;
    uint8_t mask;
    uint8_t cmpdata;
    uint8_t pwr_fail;
    char head[10];
    char outS[10];
    char inS[17];
    uint16_t RS232_Addr;
    int gv;

    stopchar = 6;
    portnum = 0;

    for (gv = 1; gv <= 4 && gv < argc; gv++) {
        char *arg = argv[gv];
        if (arg[0] == 0 || arg[1] == 0)
            continue;
        char value = arg[2];
        switch (upper(arg[1])) {
        case 'C':
            if (value == '1') {
                portnum = 0;
            } else if (value == '2') {
                portnum = 1;
            } else {
                companypage();
                printf("ERROR : COM Port[%c] not accessible!", value);
                return 1;
            }
            cset = 1;
            break;
        case 'S':
        case 'U':
        case 'L':
            if (value == '1' || value == '2') {
                slot = value;
            } else if (value == 'A' || value == 'a') {
                slot = 'A';
            } else {
                companypage();
                printf("ERROR : Slot[%c] not Found!", value);
                return 1;
            }
            cmd = upper(arg[1]);
            sset = 1;
            break;
        case 'O':
            if (value == 'N' || value == 'n') {
                onoff = '1';
            } else if (value == 'F' || value == 'f') {
                onoff = '0';
                rtval = 0;
            } else {
                companypage();
                printf("ERROR : Command[%s] Not Allowed!", arg);
                return 1;
            }
            oset = 1;
            break;
        case 'E':
            eset = 1;
            break;
        case 'V':
            verbose = 1;
            break;
        case 'H':
            companypage();
            helppage();
            return 1;
        default:
            break;
        }
    }

    RS232_Addr = bda_read_word((uint16_t)(2 * portnum));
    if (RS232_Addr == 0)
        return 255;

    rs232Init();

    if (cmd == 'S' && (cset == 0 || oset == 0 || sset == 0)) {
        companypage();
        if (oset == 0)
            printf("ERROR : Please indicate /ON or /OFF!\n");
        if (sset == 0)
            printf("ERROR : Please indicate slot number! for example /S1\n");
        if (cset == 0)
            printf("ERROR : Please indicate COM port number! for example /C1\n");
        helppage();
        return 1;
    }
    if (cset == 0 || sset == 0) {
        companypage();
        if (sset == 0)
            printf("ERROR : Please indicate slot number! for example /U1\n");
        if (cset == 0)
            printf("ERROR : Please indicate COM port number! for example /C1\n");
        helppage();
        return 1;
    }

    if (cmd != 'S')
        onoff = 0;

    if (verbose == 1)
        companypage();

    pwr_fail = 0;

    if (slot == '1')
        mask = 0x0C;
    else if (slot == '2')
        mask = 0xC0;
    else
        mask = 0xCC;

    if (onoff == '1' && eset == 1 && cmd == 'S') {
        outS[0] = 'P';
        outS[1] = '0';
        outS[2] = 'S';
        outS[3] = 'A';
        outS[4] = 0;
        rs232Write(outS);
        rs232Read(inS);
    }

    outS[0] = 'P';
    outS[1] = onoff;
    outS[2] = 'S';
    outS[3] = slot;
    outS[4] = 0;
    rs232Write(outS);
    rs232Read(inS);

    if (slot == 'A') {
        strcpy(head, "All Slot");
    } else {
        strcpy(head, "Slot[");
        head[5] = slot;
        head[6] = ']';
        head[7] = 0;
    }

    if (cmd == 'S') {
        if (onoff == '0')
            printf("%s OFF --> %s\n", head, inS);
        else
            printf("%s ON --> %s\n", head, inS);
    }

    if (onoff == '1') {
        delay_ms(1);
        outS[0] = 'R';
        outS[1] = 'R';
        outS[2] = '3';
        outS[3] = 0;
        rs232Write(outS);
        rs232Read(inS);
        pwr_fail = Orvex_Com_Conv(inS);
        cmpdata = 0x44;
        if ((pwr_fail & mask) == (cmpdata & mask)) {
            printf("%s Power On OK\n", head);
            if (slot != '2' && (pwr_fail & 0x01))
                printf("No Card on Slot 1\n");
            if (slot != '1' && (pwr_fail & 0x10))
                printf("No Card on Slot 2\n");
            rtval = 0;
        } else {
            printf("%s Power On Fail\n", head);
            rtval = 1;
        }
    }

    return rtval;
}
