// PCIViewer operations over the PCI BIOS. The constructor and destructor
// live in each tool's main source.
#include "pciview.h"

#include "platform.h"

namespace {

const byte PCI_FUNCTION_ID = 0xB1;
const byte PCI_BIOS_PRESENT = 0x01;
const byte FIND_PCI_DEVICE = 0x02;
const byte FIND_PCI_CLASS_CODE = 0x03;
const byte READ_CONFIG_BYTE = 0x08;
const byte READ_CONFIG_WORD = 0x09;
const byte READ_CONFIG_DWORD = 0x0A;
const byte WRITE_CONFIG_BYTE = 0x0B;
const byte WRITE_CONFIG_WORD = 0x0C;
const byte WRITE_CONFIG_DWORD = 0x0D;
// EDX holds the text with its first letter in the lowest byte: 50h 'P', 43h 'C', 49h 'I', 20h
// space.
const dword PCI_SIGNATURE = 0x20494350UL;  // "PCI "
const byte PCI_INTERRUPT = 0x1A;

// Issue one PCI BIOS call; the result code from the carry and AH.
int16_t pci_call(byte function, bios_regs *regs)
{
    // Only AX is replaced; function 08h makes it B108h, and the upper half of EAX stays as the
    // caller set it.
    regs->eax = (regs->eax & 0xFFFF0000UL) | ((word)PCI_FUNCTION_ID << 8) | function;
    bios_interrupt(PCI_INTERRUPT, regs);
    // The carry is tested before AH, so a call that fails this way gives 1 whatever status AH
    // holds.
    if (regs->carry)
        return 1;
    // With the carry clear, AH is the result: AX = 0008h gives 0, success, and AX = 8600h gives
    // 86h. The byte is widened unsigned, so a status is never negative.
    return PCIViewer::HIGH_BYTE((word)regs->eax);
}

// A search: on success BH is the bus and BL the device-and-function number,
// each written only through a pointer that is not null.
int16_t search_call(byte function, bios_regs *regs, byte *bus_number, byte *device_and_function)
{
    int16_t result = pci_call(function, regs);
    if (result == 0) {
        // BX = 0140h, for example, gives bus 1 and device-and-function 40h, which is device 8,
        // function 0.
        if (bus_number)
            *bus_number = PCIViewer::HIGH_BYTE((word)regs->ebx);
        if (device_and_function)
            *device_and_function = PCIViewer::LOW_BYTE((word)regs->ebx);
    }
    return result;
}

// Run before each call's inputs are loaded, so that no leftover stack value reaches the BIOS. The
// zeros matter to PCILINK too: a nonzero register byte outside the subfunction's mask makes
// build_request send a full frame instead of a compact one.
void clear_regs(bios_regs *regs)
{
    regs->eax = 0;
    regs->ebx = 0;
    regs->ecx = 0;
    regs->edx = 0;
    regs->esi = 0;
    regs->edi = 0;
    regs->carry = 0;
}

void load_address(bios_regs *regs, byte bus_number, byte device_and_function,
                  byte register_number)
{
    // The bus goes to BH and the device-and-function number to BL: bus 2, device 8, function 0
    // gives EBX = 0240h. Assigning the whole registers also keeps their upper halves zero.
    regs->ebx = ((word)bus_number << 8) | device_and_function;
    regs->edi = register_number;
}

}  // namespace

int16_t PCIViewer::pci_bios_present(byte *hardware_mechanism, word *interface_level_version,
                                    byte *last_pci_bus_number)
{
    bios_regs regs;
    clear_regs(&regs);
    // Calls the interrupt directly instead of through pci_call, so every failure here is 1 and a
    // BIOS status is not passed on.
    regs.eax = ((word)PCI_FUNCTION_ID << 8) | PCI_BIOS_PRESENT;
    bios_interrupt(PCI_INTERRUPT, &regs);
    if (regs.carry)
        return 1;
    if (HIGH_BYTE((word)regs.eax) != 0)
        return 1;
    // A clear carry and a zero AH are not enough, because another int 1Ah handler may leave both
    // that way. EDX was zeroed before the call, so the signature can only come from the answer.
    if (regs.edx != PCI_SIGNATURE)
        return 1;
    if (hardware_mechanism)
        *hardware_mechanism = LOW_BYTE((word)regs.eax);
    // BX carries the version in BCD, so 0210h means 2.10. As with the other two outputs, a null
    // pointer skips it.
    if (interface_level_version)
        *interface_level_version = (word)regs.ebx;
    if (last_pci_bus_number)
        *last_pci_bus_number = LOW_BYTE((word)regs.ecx);
    return 0;
}

// The index counts matches from 0, so a caller finds every device with the same IDs by raising it
// until the result is no longer 0. Note the argument order, device ID before vendor ID: they go to
// CX and DX.
int16_t PCIViewer::find_pci_device(word device_id, word vendor_id, word index,
                                   byte *bus_number, byte *device_and_function)
{
    bios_regs regs;
    clear_regs(&regs);
    regs.ecx = device_id;
    regs.edx = vendor_id;
    regs.esi = index;
    return search_call(FIND_PCI_DEVICE, &regs, bus_number, device_and_function);
}

// The class code is 24 bits in ECX, base class, subclass and programming interface from high to
// low: 060400h finds PCI-to-PCI bridges.
int16_t PCIViewer::find_pci_class_code(dword class_code, word index, byte *bus_number,
                                       byte *device_and_function)
{
    bios_regs regs;
    clear_regs(&regs);
    regs.ecx = class_code;
    regs.esi = index;
    return search_call(FIND_PCI_CLASS_CODE, &regs, bus_number, device_and_function);
}

int16_t PCIViewer::read_configuration_area(byte function, byte bus_number,
                                           byte device_and_function, byte register_number,
                                           dword *data)
{
    bios_regs regs;
    clear_regs(&regs);
    load_address(&regs, bus_number, device_and_function, register_number);
    int16_t result = pci_call(function, &regs);
    // Hands over all of ECX whatever the width read; the byte and word readers cut it down
    // themselves. On failure the target is left untouched.
    if (result == 0)
        *data = regs.ecx;
    return result;
}

int16_t PCIViewer::write_configuration_area(byte function, byte bus_number,
                                            byte device_and_function, byte register_number,
                                            dword value)
{
    bios_regs regs;
    clear_regs(&regs);
    load_address(&regs, bus_number, device_and_function, register_number);
    // Narrower values arrive widened with zeros, so writing the byte 40h loads ECX with 00000040h.
    regs.ecx = value;
    return pci_call(function, &regs);
}

int16_t PCIViewer::read_configuration_byte(byte bus_number, byte device_and_function,
                                           byte register_number, byte *byte_read)
{
    dword data;
    int16_t result = read_configuration_area(READ_CONFIG_BYTE, bus_number,
                                             device_and_function, register_number, &data);
    // `data` has no value until a read succeeds, so it may be used only when the result is 0.
    if (result == 0)
        *byte_read = (byte)(data & 0xFF);
    return result;
}

// The register number must be even, as the PCI BIOS requires for word access.
int16_t PCIViewer::read_configuration_word(byte bus_number, byte device_and_function,
                                           byte register_number, word *word_read)
{
    dword data;
    int16_t result = read_configuration_area(READ_CONFIG_WORD, bus_number,
                                             device_and_function, register_number, &data);
    if (result == 0)
        *word_read = (word)(data & 0xFFFF);
    return result;
}

// The register number must be a multiple of 4. All 32 bits of ECX are the value, so nothing is
// masked off.
int16_t PCIViewer::read_configuration_dword(byte bus_number, byte device_and_function,
                                            byte register_number, dword *dword_read)
{
    dword data;
    int16_t result = read_configuration_area(READ_CONFIG_DWORD, bus_number,
                                             device_and_function, register_number, &data);
    if (result == 0)
        *dword_read = data;
    return result;
}

int16_t PCIViewer::write_configuration_byte(byte bus_number, byte device_and_function,
                                            byte register_number, byte byte_to_write)
{
    return write_configuration_area(WRITE_CONFIG_BYTE, bus_number, device_and_function,
                                    register_number, byte_to_write);
}

int16_t PCIViewer::write_configuration_word(byte bus_number, byte device_and_function,
                                            byte register_number, word word_to_write)
{
    return write_configuration_area(WRITE_CONFIG_WORD, bus_number, device_and_function,
                                    register_number, word_to_write);
}

// A write covers four registers' bytes at once: one at 1Ch also reaches the secondary status word
// at 1Eh, where writing a 1 clears an error bit. A caller that means to change only the I/O base
// and limit must put zeros in the upper half.
int16_t PCIViewer::write_configuration_dword(byte bus_number, byte device_and_function,
                                             byte register_number, dword dword_to_write)
{
    return write_configuration_area(WRITE_CONFIG_DWORD, bus_number, device_and_function,
                                    register_number, dword_to_write);
}
