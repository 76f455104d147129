// keep_as_backup on the host: a rename, which replaces an older backup in
// one step. Only a regular file is kept; a device or a fifo is written as it
// is.
#include <stdio.h>
#include <sys/stat.h>

#include "platform.h"

int keep_as_backup(const char *name, const char *backup)
{
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return rename(name, backup) == 0 ? 0 : -1;
}
