/*
 * Reads one line from the controlling terminal itself, so a redirected standard input does not
 * matter, with the echo off while it reads and the saved settings put back afterwards.
 */
#include "cli/password_prompt.h"

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

std::optional<std::string> askPassword(const char *prompt)
{
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    termios saved{};
    if (tcgetattr(tty, &saved) != 0) {
        close(tty);
        return std::nullopt;
    }
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the final newline, so later output starts on its own line.
    silent.c_lflag |= ECHONL;
    (void)!write(tty, prompt, std::char_traits<char>::length(prompt));
    tcsetattr(tty, TCSAFLUSH, &silent);

    std::string password;
    char c = 0;
    while (read(tty, &c, 1) == 1 && c != '\n')
        password += c;

    tcsetattr(tty, TCSAFLUSH, &saved);
    close(tty);
    return password;
}
