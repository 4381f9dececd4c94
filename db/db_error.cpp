/*
 * Builds the layer's exception with or without an error number, and picks out the numbers that
 * refuse a name.
 */
#include "db/db_error.h"

#include <mysqld_error.h>

namespace db {

Error::Error(unsigned int code, const std::string &serverMessage)
    : std::runtime_error("Database error " + std::to_string(code) + ": " + serverMessage),
      code_(code), serverMessage_(serverMessage)
{
}

// code_ stays 0 here, so refusedByServer() and refusedTheName() are both false.
Error::Error(const std::string &message)
    : std::runtime_error(message)
{
}

bool Error::refusedTheName() const
{
    return code_ == ER_WRONG_TABLE_NAME || code_ == ER_WRONG_DB_NAME || code_ == ER_TOO_LONG_IDENT
           || code_ == ER_INVALID_CHARACTER_STRING;
}

} // namespace db
