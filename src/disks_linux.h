// What the Linux files unit asks of the disks unit (disks_linux.cpp), which
// knows nothing of the output or the open piece but what it is given.
#ifndef TARNEL_DISKS_LINUX_H
#define TARNEL_DISKS_LINUX_H

#include <sys/types.h>

// True when something is mounted on an entry of the piece's directory or on
// the output; true whenever unsure.
bool mounted_beside(const char* piece, const char* output);
// True when the piece's directory tells every entry's type and none is a
// symbolic link or the file that standard output or error writes to; false
// whenever unsure.
bool no_link_beside(const char* piece);
// True where the file open as fd, on device, may be read while others are.
bool disk_may_be_read_side_by_side(int fd, dev_t device);

#endif
