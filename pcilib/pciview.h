// PCIViewer: configuration access to PCI functions through the PCI BIOS
// (int 1Ah, AH = B1h). Every operation is one BIOS call and returns 0 on
// success, 1 when the BIOS returned with the carry set, or else the BIOS
// status byte. Values come back through pointers written only on success.
// pcilib/ (this header and pcilib.cpp, shared by kepmora and relanto) uses
// the seam, platform/platform.h, and nothing else.
//
// PC BIOSes answer otherwise where the tools do not depend on them: Bochs'
// BIOS reports last bus 0 in CL of B101h with buses behind the bridges (no
// caller asks for it); it returns from a call that succeeded with interrupts
// masked (the tools keep them masked from the constructor to the destructor,
// which enables them whatever they were); a search for vendor FFFFh "finds"
// an absent function there (no tool searches for it). Its device search
// looks at buses 0 and 1 only, so kepmora names a bridge it did not find.
#ifndef PCILIB_PCIVIEW_H
#define PCILIB_PCIVIEW_H

#include <stdint.h>
#include <stdio.h>

typedef uint8_t byte;
typedef uint16_t word;
typedef uint32_t dword;

class PCIViewer {
public:
    PCIViewer();
    ~PCIViewer();

    int16_t find_pci_device(word device_id, word vendor_id, word index,
                            byte *bus_number, byte *device_and_function);
    int16_t find_pci_class_code(dword class_code, word index,
                                byte *bus_number, byte *device_and_function);
    int16_t read_configuration_byte(byte bus_number, byte device_and_function,
                                    byte register_number, byte *byte_read);
    int16_t read_configuration_word(byte bus_number, byte device_and_function,
                                    byte register_number, word *word_read);
    int16_t read_configuration_dword(byte bus_number, byte device_and_function,
                                     byte register_number, dword *dword_read);
    int16_t write_configuration_byte(byte bus_number, byte device_and_function,
                                     byte register_number, byte byte_to_write);
    int16_t write_configuration_word(byte bus_number, byte device_and_function,
                                     byte register_number, word word_to_write);
    int16_t write_configuration_dword(byte bus_number, byte device_and_function,
                                      byte register_number, dword dword_to_write);

    int16_t bios_present;  // 1 when the constructor's presence check succeeded
    FILE *fp;              // the run's save file, closed by the destructor

    int16_t pci_bios_present(byte *hardware_mechanism, word *interface_level_version,
                             byte *last_pci_bus_number);
    static int16_t write_configuration_area(byte function, byte bus_number,
                                            byte device_and_function, byte register_number,
                                            dword value);
    static int16_t read_configuration_area(byte function, byte bus_number,
                                           byte device_and_function, byte register_number,
                                           dword *data);
    static byte HIGH_BYTE(word w) { return (byte)(w >> 8); }
    static byte LOW_BYTE(word w) { return (byte)(w & 0xFF); }
};

#endif
