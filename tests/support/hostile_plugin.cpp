// Not a real plug-in: a shared object whose constructor leaves the file named
// by $CHECKDB_MARKER, so that a test sees whether the client library loaded it
// (and so ran a stranger's code).
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void leaveMarker()
{
    if (const char *path = std::getenv("CHECKDB_MARKER")) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
}
