// Renders the README's pictures of the window: connected to the demo database,
// after a CHECK run over it, and after a failed connect.
// Usage: render-docs OUTPUT_DIR (run on the offscreen platform).
#include "gui/log_pane/log_pane.h"
#include "support/sandbox_server.h"
#include "support/window_driver.h"

#include <QApplication>
#include <QDir>
#include <QScrollBar>

#include <iostream>

namespace {

void save(const WindowDriver &driver, const QDir &out, const QString &name)
{
    const QString path = out.filePath(name);
    if (!driver.window()->grab().save(path))
        throw std::runtime_error("cannot write " + path.toStdString());
    std::cout << path.toStdString() << '\n';
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: render-docs OUTPUT_DIR\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    try {
        SandboxServer server;
        server.start();
        server.loadDemo();

        qputenv("MYSQL_UNIX_PORT", server.socketPath().toLocal8Bit());
        {
            WindowDriver driver;
            save(driver, out, "window-connected.png");
            driver.click("suiButton4");
            // From the top, where the damaged table is reported.
            driver.window()->findChild<LogPane *>("Memo1")->verticalScrollBar()->setValue(0);
            save(driver, out, "window-check.png");
        }
        qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock");
        WindowDriver driver;
        save(driver, out, "window-not-connected.png");
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
