#include "db/db_error.h"

namespace db {

Error::Error(unsigned int code, const std::string &serverMessage)
    : std::runtime_error("Database error " + std::to_string(code) + ": " + serverMessage),
      code_(code), serverMessage_(serverMessage)
{
}

Error::Error(const std::string &message)
    : std::runtime_error(message)
{
}

} // namespace db
