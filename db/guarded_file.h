#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace db {

// A small text file that chooses where the credentials go (an option file,
// a servers file), read whole and judged as it is opened, so that the file
// judged is the file read: a regular file of at most 1 MiB that no other
// user may write. Opened without blocking, so that a named pipe given for
// it cannot stall the program; a read that fails, or ends before the size
// the file had, is an error, never the file's end.
struct GuardedFile {
    static constexpr off_t MaxSize = 1 << 20;

    enum class Refusal {
        CannotOpen,     // `reason` says why (errno's words); `missing` where it is not there
        NotRegular,     // a folder, a device, a pipe
        OthersMayWrite, // world-writable, or group-writable and owned by neither the user nor root
        TooLarge,       // over MaxSize
        CannotRead,     // `reason` says why
    };
    struct Error : std::runtime_error {
        Error(Refusal refusal, std::string reason, bool missing = false)
            : std::runtime_error(reason), refusal(refusal), missing(missing)
        {
        }
        Refusal refusal;
        bool missing;
    };

    // Throws GuardedFile::Error.
    static GuardedFile read(const std::string &path);

    std::string text;
    dev_t device = 0; // which file it is, whatever its path
    ino_t inode = 0;
};

// `text` without the blanks (space, tab, CR, LF, VT, FF) at either end.
std::string trimmed(std::string_view text);

} // namespace db
