// The host seam's note of why a file call failed (file_error), shared by its
// text files (textfile.cpp) and its other file services (files.cpp).
#ifndef PLATFORM_HOST_FILES_H
#define PLATFORM_HOST_FILES_H

namespace host {

// Notes `err`, an errno value, as the reason of the failure that met the
// file `name` (to tell a missing file from a missing folder; may be null).
void note_file_error(int err, const char *name);

}  // namespace host

#endif
