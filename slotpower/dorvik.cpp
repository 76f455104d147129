// dorvik: switch the slot power of the fixture through the Orvex-7 slot power
// controller on COM1 or COM2, and check the status byte after a power-on and
// after a power-off.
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

// AH bit 7 after a receive: nothing came within the BIOS's time-out.
#define RS232_TIMED_OUT 0x8000

// Filler the controller may put anywhere in a reply; dropped on receive.
#define RS232_FILLER 0x60

// Receive calls one rs232Read makes at most. At 9600 baud about 960
// characters arrive per second, so 1024 calls are a second of unbroken
// filler: as long as a BIOS waits for one character before it gives up.
// A line that sends only filler for that long is treated like a silent one.
#define RS232_MAX_RECEIVES 1024

// Exit codes besides 0 (done), 1 (failed, refused, help) and 255 (no port).
#define EXIT_NO_ANSWER 2  // a frame got no reply at all
#define EXIT_NO_CARD 3    // /N: the slot switched on holds no card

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
// the stop character included when it came, then NUL. A receive that times
// out ends the reply: the controller sent nothing for as long as the BIOS
// waits. Returns the number of characters stored: 0 when nothing but
// time-outs and filler came, the controller did not answer.
int rs232Read(char *is)
{
    int count = 0;
    char inchar;
    int DONE = 0;
    int calls = 0;
    uint16_t status;

    while (DONE == 0) {
        status = rs232Call(RS232_RECEIVE, 0);
        calls++;
        if (status & RS232_TIMED_OUT)
            break;
        inchar = (char)(status & 0xFF);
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
    return count;
}

void companypage(void)
{
    printf("Orvex-7 Serial control Program, Version 2.00.01\n");
    printf("(C) Copyright 1997-2003 Orvex Test Systems Inc. All rights reserved.\n");
    printf("\n");
}

// The usage lines of the help page, also shown under an option refused.
static void usagepage(void)
{
    printf("USAGE : dorvik [/CX] [/SX] [/ON | /OFF]\n");
    printf("        [/CX] : set COM PORT, X=1, 2\n");
    printf("        [/SX] : set Slot number, X=1, 2, A\n");
    printf("        [/ON | /OFF] : set Slots ON or OFF.\n");
    printf("        [/H] : see this help page.\n");
    printf("for example : dorvik /C1 /SA /ON\n");
    printf("Write command through COM1 port, turn off the power of all slot on Orvex-7.\n");
    printf("        [/E] : switch all slots off before a power-on.\n");
    printf("        [/V] : show the banner first.\n");
    printf("        [/N] : exit code 3 when no card sits in the slot switched on\n");
    printf("               (with /SA: in neither slot).\n");
    printf("Exit codes : 0 done, 1 failed or refused, 2 the controller did not answer,\n");
    printf("             3 no card (/N), 255 no such COM port.\n");
}

void helppage(void)
{
    companypage();
    usagepage();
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

static int ishexdigit(char c)
{
    c = upper(c);
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Why an argument is refused.
#define REFUSE_UNKNOWN 0    // not an option in one of its forms
#define REFUSE_DISAGREES 1  // another option of its kind said otherwise
#define REFUSE_TOO_MANY 2   // past the fourth argument

// Refuses the argument arg before the port is touched: the banner, a line
// naming it, the usage. Exit code 1.
static uint8_t refuse(const char *arg, int why, const char *other)
{
    companypage();
    if (why == REFUSE_DISAGREES)
        printf("ERROR : Option[%s] disagrees with Option[%s]!\n", arg, other);
    else if (why == REFUSE_TOO_MANY)
        printf("ERROR : Option[%s] is one too many: four options at most!\n", arg);
    else
        printf("ERROR : Option[%s] not understood!\n", arg);
    usagepage();
    return 1;
}

// The frame os is sent and its reply read into is. 0 when a reply came,
// EXIT_NO_ANSWER when nothing did, 1 when it is NG: the controller refused
// the frame.
static uint8_t rs232Exchange(char *os, char *is)
{
    rs232Write(os);
    if (rs232Read(is) == 0)
        return EXIT_NO_ANSWER;
    if (is[0] == 'N' && is[1] == 'G')
        return 1;
    return 0;
}

// The status request after a power command, its reply read into is. 0
// when nothing answered.
static int statusrequest(char *is)
{
    char rr3[4];

    delay_ms(1);
    rr3[0] = 'R';
    rr3[1] = 'R';
    rr3[2] = '3';
    rr3[3] = 0;
    rs232Write(rr3);
    return rs232Read(is);
}

static void noanswer(void)
{
    printf("ERROR : The controller did not answer on COM%c!\n", (char)('1' + portnum));
}

// The line of a failed exchange of the frame os; returns the exit code.
static uint8_t exchangefailed(uint8_t failed, const char *os)
{
    if (failed == EXIT_NO_ANSWER)
        noanswer();
    else
        printf("ERROR : The controller refused %s on COM%c!\n", os, (char)('1' + portnum));
    return failed;
}

int main(int argc, char *argv[])
{
    int cset = 0, sset = 0, oset = 0, eset = 0, verbose = 0, nset = 0;
    const char *copt = 0, *sopt = 0, *oopt = 0;  // the arguments that set them
    uint8_t rtval = 1;
    // Without a slot option the report of a power command is given: it
    // names every option that command needs.
    char cmd = 'S';
    char slot = '1';
    char onoff = 0;
    uint8_t mask;
    uint8_t offmask;
    uint8_t nocard;
    uint8_t cmpdata;
    uint8_t pwr_fail;
    uint8_t failed;
    char head[10];
    char outS[10];
    char inS[17];
    uint16_t RS232_Addr;
    int gv;

    stopchar = 6;
    portnum = 0;

    if (argc > 5)
        return refuse(argv[5], REFUSE_TOO_MANY, 0);
    for (gv = 1; gv < argc; gv++) {
        char *arg = argv[gv];
        char letter, value;
        if (arg[0] == 0 || arg[1] == 0)
            return refuse(arg, REFUSE_UNKNOWN, 0);
        letter = upper(arg[1]);
        value = upper(arg[2]);
        switch (letter) {
        case 'C':
            if (value == 0)
                return refuse(arg, REFUSE_UNKNOWN, 0);
            if (value != '1' && value != '2') {
                companypage();
                printf("ERROR : COM Port[%c] not accessible!", arg[2]);
                return 1;
            }
            if (arg[3] != 0)
                return refuse(arg, REFUSE_UNKNOWN, 0);
            if (cset && portnum != (uint16_t)(value - '1'))
                return refuse(arg, REFUSE_DISAGREES, copt);
            portnum = (uint16_t)(value - '1');
            cset = 1;
            copt = arg;
            break;
        case 'S':
        case 'U':
        case 'L':
            if (value == 0)
                return refuse(arg, REFUSE_UNKNOWN, 0);
            if (value != '1' && value != '2' && value != 'A') {
                companypage();
                printf("ERROR : Slot[%c] not Found!", arg[2]);
                return 1;
            }
            if (arg[3] != 0)
                return refuse(arg, REFUSE_UNKNOWN, 0);
            if (sset && (cmd != letter || slot != value))
                return refuse(arg, REFUSE_DISAGREES, sopt);
            cmd = letter;
            slot = value;
            sset = 1;
            sopt = arg;
            break;
        case 'O': {
            char state;
            if (value == 0)
                return refuse(arg, REFUSE_UNKNOWN, 0);
            if (value == 'N') {
                state = '1';
                if (arg[3] != 0)
                    return refuse(arg, REFUSE_UNKNOWN, 0);
            } else if (value == 'F') {
                state = '0';
                // /OF or /OFF
                if (arg[3] != 0 && (upper(arg[3]) != 'F' || arg[4] != 0))
                    return refuse(arg, REFUSE_UNKNOWN, 0);
            } else {
                companypage();
                printf("ERROR : Command[%s] Not Allowed!", arg);
                return 1;
            }
            if (oset && onoff != state)
                return refuse(arg, REFUSE_DISAGREES, oopt);
            onoff = state;
            if (state == '0')
                rtval = 0;
            oset = 1;
            oopt = arg;
            break;
        }
        case 'E':
        case 'V':
        case 'N':
        case 'H':
        case '?':
            if (value != 0)
                return refuse(arg, REFUSE_UNKNOWN, 0);
            if (letter == 'E')
                eset = 1;
            else if (letter == 'V')
                verbose = 1;
            else if (letter == 'N')
                nset = 1;
            else {
                companypage();
                helppage();
                return 1;
            }
            break;
        default:
            return refuse(arg, REFUSE_UNKNOWN, 0);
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

    // mask: the power and fault bits a power-on must show as 0x44 does;
    // offmask: the power bits an off must leave clear; nocard: the no-card
    // bits that all say so when /N makes a missing card a failure (with
    // /SA, neither slot holds one).
    if (slot == '1') {
        mask = 0x0C;
        offmask = 0x04;
        nocard = 0x01;
    } else if (slot == '2') {
        mask = 0xC0;
        offmask = 0x40;
        nocard = 0x10;
    } else {
        mask = 0xCC;
        offmask = 0x44;
        nocard = 0x11;
    }

    if (onoff == '1' && eset == 1 && cmd == 'S') {
        outS[0] = 'P';
        outS[1] = '0';
        outS[2] = 'S';
        outS[3] = 'A';
        outS[4] = 0;
        failed = rs232Exchange(outS, inS);
        if (failed)
            return exchangefailed(failed, outS);
    }

    outS[0] = 'P';
    outS[1] = onoff;
    outS[2] = 'S';
    outS[3] = slot;
    outS[4] = 0;
    failed = rs232Exchange(outS, inS);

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
    if (failed)
        return exchangefailed(failed, outS);

    if (onoff == '1') {
        failed = statusrequest(inS) == 0;
        pwr_fail = Orvex_Com_Conv(inS);
        cmpdata = 0x44;
        if ((pwr_fail & mask) == (cmpdata & mask)) {
            printf("%s Power On OK\n", head);
            if (slot != '2' && (pwr_fail & 0x01))
                printf("No Card on Slot 1\n");
            if (slot != '1' && (pwr_fail & 0x10))
                printf("No Card on Slot 2\n");
            rtval = 0;
            if (nset && (pwr_fail & nocard) == nocard)
                rtval = EXIT_NO_CARD;
        } else {
            printf("%s Power On Fail\n", head);
            rtval = 1;
            if (failed) {
                noanswer();
                rtval = EXIT_NO_ANSWER;
            }
        }
    } else if (onoff == '0') {
        // Confirmed when both status digits came and the power bits are
        // clear; a silent reply confirms nothing.
        failed = statusrequest(inS) == 0;
        if (failed || !ishexdigit(inS[1]) || !ishexdigit(inS[2]) || (Orvex_Com_Conv(inS) & offmask)) {
            printf("%s Power Off Fail\n", head);
            rtval = 1;
            if (failed) {
                noanswer();
                rtval = EXIT_NO_ANSWER;
            }
        }
    }

    return rtval;
}
