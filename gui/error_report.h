#pragma once

#include <exception>

// The application's error report: a modal error box with the exception's
// message. The program goes on afterwards.
void showErrorReport(const std::exception &error);
