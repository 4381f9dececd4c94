#pragma once

#include <QString>
#include <QVariantMap>

// The program's entry in the desktop's taskbar or dock, through the
// launcher-entry convention that the Plasma and Ubuntu/GNOME docks honour:
// the D-Bus signal com.canonical.Unity.LauncherEntry.Update for our desktop
// file. Nothing happens where no session bus is present.
class LauncherEntry {
public:
    static constexpr const char *Interface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char *AppUri = "application://check-database.desktop";

    LauncherEntry();
    ~LauncherEntry(); // hides the progress

    // `fraction` from 0 to 1; sent when it moved by a whole percent.
    void showProgress(double fraction);
    void hideProgress();

private:
    void send(const QVariantMap &properties);

    bool busPresent_ = false;
    int shownPercent_ = -1; // -1: none shown
};
