// The words for the seam's file errors, one table for every platform, so
// that a tool says the same on DOS and elsewhere.
#include "platform.h"

namespace {

// In the order of enum file_error_code.
const char *const TEXTS[] = {
    "no error was reported",
    "the file does not exist",
    "its folder does not exist",
    "there is no such drive",
    "the drive is not ready (is a disk in it?)",
    "the disk is write-protected or read-only",
    "the disk is full",
    "that is the name of a folder",
    "the file is read-only",
    "access denied",
    "that is no regular file (a device or a FIFO)",
    "a file of that name is in the way",
    "too many files are open",
    "the name is too long",
    "the disk or the system reported an error",
};

}  // namespace

const char *file_error_text(int error)
{
    if (error < 0 || error > FILE_ERROR_OTHER)
        error = FILE_ERROR_OTHER;
    return TEXTS[error];
}
