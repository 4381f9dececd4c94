// Renders the README's pictures of the window: connected to the demo database,
// after a CHECK run over it with its Details, the Tables dialog, during a
// REPAIR of a large table, and after a failed connect.
// Usage: render-docs OUTPUT_DIR (run on the offscreen platform).
#include "gui/log_pane/log_pane.h"
#include "support/sandbox_server.h"
#include "support/when_ready.h"
#include "support/window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTableView>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>

#include <iostream>

namespace {

void save(QWidget *window, const QDir &out, const QString &name)
{
    const QString path = out.filePath(name);
    if (!window->grab().save(path))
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
        // A progress report each second (for sessions opened from now on).
        server.sql("SET GLOBAL progress_report_time = 1");

        qputenv("MYSQL_UNIX_PORT", server.socketPath().toLocal8Bit());
        {
            WindowDriver driver;
            save(driver.window(), out, "window-connected.png");
            driver.click("suiButton4");
            // From the top, where the damaged table is reported.
            driver.window()->findChild<LogPane *>("Memo1")->verticalScrollBar()->setValue(0);
            save(driver.window(), out, "window-check.png");
            driver.button("runDetails")->click();
            auto *details = driver.window()->findChild<QDialog *>("answerDetails");
            if (!details)
                throw std::runtime_error("Details opened no dialog");
            QApplication::processEvents();
            save(details, out, "window-details.png");
            details->close();

            // An archive large enough that its REPAIR takes a while, and
            // reports how far it is (Aria does).
            server.sql("USE rumahmakan;"
                       "CREATE TABLE arsip_pesanan (id INT PRIMARY KEY, meja INT, catatan VARCHAR(32),"
                       " KEY (meja), KEY (catatan)) ENGINE=Aria;"
                       "INSERT INTO arsip_pesanan SELECT seq, seq % 40, MD5(seq) FROM seq_1_to_1500000");
            const auto *statement = driver.window()->findChild<QProgressBar *>("statementProgress");
            bool saved = false;
            // The log follows the run again.
            auto *log = driver.window()->findChild<LogPane *>("Memo1")->verticalScrollBar();
            log->setValue(log->maximum());
            const WhenReady shoot(
                [statement] { return statement->isVisible() && statement->value() > 300 && statement->value() < 900; },
                [&] {
                    save(driver.window(), out, "window-repair-running.png");
                    saved = true;
                });
            driver.click("suiButton2");
            if (!saved)
                throw std::runtime_error("the REPAIR reported no progress");
        }
        {
            WindowDriver driver;
            // Tables...: three picked, CHECK's QUICK.
            const WhenReady pick([&] { return driver.window()->findChild<QDialog *>("tablePicker") != nullptr; }, [&] {
                auto *picker = driver.window()->findChild<QDialog *>("tablePicker");
                QAbstractItemModel *tables = picker->findChild<QTableView *>("tablesGrid")->model();
                for (int row : {1, 3, 4})
                    tables->setData(tables->index(row, 0), Qt::Checked, Qt::CheckStateRole);
                picker->findChild<QCheckBox *>("CHECK QUICK")->setChecked(true);
                QApplication::processEvents();
                save(picker, out, "window-tables.png");
                picker->accept();
            });
            driver.button("runTables")->click();
        }
        qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock");
        WindowDriver driver;
        save(driver.window(), out, "window-not-connected.png");
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
