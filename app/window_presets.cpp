#include "app/window_presets.h"

WindowPresets presetsFrom(const CommandLine &line, const std::string &password)
{
    WindowPresets presets;
    presets.host = line.host;
    presets.user = line.user;
    presets.port = line.port;
    if (!line.databases.isEmpty())
        presets.database = line.databases.first();
    if (line.askPassword)
        presets.password = QString::fromStdString(password);
    // The fields decide host, user, password, port and database.
    const db::ConnectionSettings settings = line.connectionSettings();
    presets.transport.socket = settings.socket;
    presets.transport.protocol = settings.protocol;
    presets.transport.optionText = settings.optionText;
    presets.transport.tls = settings.tls;
    return presets;
}
