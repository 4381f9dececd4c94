#include "gui/launcher_entry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

namespace {

// Where the signal comes from; the docks only look at the desktop file.
const QString ObjectPath = QStringLiteral("/com/canonical/unity/launcherentry/check_database");

// Only a bus that is there: without one, the D-Bus library would try to
// start a bus of its own on an X11 display.
bool sessionBusPresent()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo(runtime + QStringLiteral("/bus")).exists())
            return false;
    }
    return QDBusConnection::sessionBus().isConnected();
}

} // namespace

LauncherEntry::LauncherEntry()
    : busPresent_(sessionBusPresent())
{
}

LauncherEntry::~LauncherEntry()
{
    hideProgress();
}

void LauncherEntry::showProgress(double fraction)
{
    const int percent = int(qBound(0.0, fraction, 1.0) * 100);
    if (percent == shownPercent_)
        return;
    shownPercent_ = percent;
    send({{QStringLiteral("progress"), percent / 100.0}, {QStringLiteral("progress-visible"), true}});
}

void LauncherEntry::hideProgress()
{
    if (shownPercent_ < 0)
        return;
    shownPercent_ = -1;
    send({{QStringLiteral("progress-visible"), false}});
}

void LauncherEntry::send(const QVariantMap &properties)
{
    if (!busPresent_)
        return;
    QDBusMessage update = QDBusMessage::createSignal(ObjectPath, QString::fromLatin1(Interface), QStringLiteral("Update"));
    update << QString::fromLatin1(AppUri) << properties;
    QDBusConnection::sessionBus().send(update);
}
