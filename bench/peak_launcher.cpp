// Starts a program and reports its own peak resident size and CPU time.
//
// A child started by a large process (posix_spawn, or fork and exec) carries
// that process's peak resident size into its own ru_maxrss: the kernel keeps
// the larger of the old and the new address space's peak across exec. This
// launcher is small, and forks the program from itself, so the figure it
// reads with wait4 is the program's.
//
// Usage: peak-launcher PROGRAM [ARGUMENTS...]; the program's standard
// streams are the launcher's. On descriptor 3 it writes "PEAK_KIB USER_S
// SYSTEM_S\n", and it exits with the program's exit status (125 when it could
// not start it).
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 2 || fcntl(3, F_SETFD, FD_CLOEXEC) != 0)
        return 125;
    const pid_t child = fork();
    if (child < 0)
        return 125;
    if (child == 0) {
        execv(argv[1], argv + 1);
        _exit(125);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return 125;
    dprintf(3, "%ld %.6f %.6f\n", usage.ru_maxrss, usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
            usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
