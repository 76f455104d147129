// The seam's file services beyond text streams on the host: what a name
// holds, one file or two, and a file put in the place of another by
// renames, which replace in one step.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "files.h"
#include "platform.h"

namespace {

bool same(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The written file's bytes on the disk before a name leads to it, so that
// a power loss cannot leave the name with a file that lost its end.
int sync_file(const char *name)
{
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        host::note_file_error(errno, name);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

// The renames themselves on the disk; a folder that cannot be synced
// (some file systems) keeps them as the kernel has them.
void sync_folder_of(const char *name)
{
    const char *slash = strrchr(name, '/');
    std::string folder = slash == NULL ? "." : std::string(name, slash == name ? 1 : (size_t)(slash - name));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

void get_file_info(const char *name, struct file_info *info)
{
    memset(info, 0, sizeof *info);
    struct stat st;
    if (stat(name, &st) != 0) {
        info->kind = FILE_ABSENT;
    } else if (S_ISREG(st.st_mode)) {
        info->kind = FILE_REGULAR;
        info->read_only = (st.st_mode & S_IWUSR) == 0;
        struct tm t;
        if (localtime_r(&st.st_mtime, &t) != NULL) {
            info->year = t.tm_year + 1900;
            info->month = t.tm_mon + 1;
            info->day = t.tm_mday;
            info->hour = t.tm_hour;
            info->minute = t.tm_min;
        }
    } else if (S_ISDIR(st.st_mode)) {
        info->kind = FILE_FOLDER;
    } else {
        info->kind = FILE_DEVICE;  // a device, a FIFO or a socket: written as it is
    }
}

int same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && same(sa, sb);
}

int remove_file(const char *name)
{
    if (unlink(name) == 0 || errno == ENOENT)
        return 0;
    host::note_file_error(errno, name);
    return -1;
}

// rename(2) replaces its target in one step: the previous file becomes the
// backup (`name` missing for a moment, the backup whole), then the new one
// takes `name`. A second hard link to the backup is no file of its own:
// rename leaves both names as they are, and the new file replaces `name`
// alone. A symbolic link that leads to the backup's file stays out of its
// way, and is replaced.
int replace_file(const char *temp, const char *name, const char *backup)
{
    if (sync_file(temp) != 0)
        return -1;
    struct stat entry, target, kept;
    if (backup != NULL && lstat(name, &entry) == 0) {
        bool leads_to_backup = S_ISLNK(entry.st_mode) && stat(name, &target) == 0 && stat(backup, &kept) == 0 &&
                               same(target, kept);
        if (!leads_to_backup && rename(name, backup) != 0) {
            host::note_file_error(errno, backup);
            return -1;
        }
    }
    if (rename(temp, name) != 0) {
        host::note_file_error(errno, name);
        return -1;
    }
    sync_folder_of(name);
    return 0;
}
