#include "app/window_presets.h"

WindowPresets presetsFrom(const CommandLine &line, const std::string &password)
{
    WindowPresets presets;
    presets.host = line.host;
    presets.user = line.user;
    if (line.port)
        presets.port = QString::number(*line.port);
    if (!line.databases.isEmpty())
        presets.database = line.databases.first();
    if (line.askPassword)
        presets.password = QString::fromStdString(password);
    // The socket, protocol, option files and TLS; the fields decide host,
    // user, password, port and database.
    presets.transport = line.connectionSettings();
    return presets;
}
