#include "app/window_presets.h"

WindowPresets presetsFrom(const CommandLine &line, const std::string &password)
{
    WindowPresets presets;
    auto text = [](const std::optional<std::string> &given) -> std::optional<QString> {
        if (!given)
            return std::nullopt;
        return QString::fromStdString(*given);
    };
    presets.host = text(line.host);
    presets.user = text(line.user);
    if (line.port)
        presets.port = QString::number(*line.port);
    if (!line.databases.empty())
        presets.database = QString::fromStdString(line.databases.front());
    if (line.askPassword)
        presets.password = QString::fromStdString(password);
    // The socket, protocol, option files and TLS; the fields decide host,
    // user, password, port and database.
    presets.transport = line.connectionSettings();
    return presets;
}
