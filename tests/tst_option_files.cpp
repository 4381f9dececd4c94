// The option files as the database layer judges them before the client
// library sees them: what text the library gets, what is warned about, and
// what is refused. No server needed.
#include "db/option_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Files = QMap<QString, QByteArray>; // name in the folder -> text; %D is the folder

// Two data-driven tests share one scheme: write a row's option files into a fresh temporary
// folder, have db::readOptionFiles judge them, and compare the result with the row. In both, an
// empty expected text means the files must be refused with db::OptionFileError, so a row for
// accepted files needs a text that is not empty.
class TestOptionFiles : public QObject {
    Q_OBJECT
private slots:
    void judged_data();
    void judged();
    void transportIsTheProgramsToApply_data();
    void transportIsTheProgramsToApply();
};

// A row with both a text and a problem expects acceptance with exactly one warning; a row with a
// problem but no text expects a refusal whose message contains it.
void TestOptionFiles::judged_data()
{
    QTest::addColumn<Files>("files");      // the first is the one listed
    QTest::addColumn<QString>("text");     // handed to the library; "" when refused
    QTest::addColumn<QString>("problem");  // a warning, or the refusal ("" none)

    QTest::newRow("comments and blanks dropped, groups kept")
        << Files{{"my.cnf", "# a comment\n\n[client]\n  user = admin  \n; another\n[mysqld]\nskip_log_error\n"}}
        << "[client]\nuser = admin\n[mysqld]\nskip_log_error\n" << "";
    // server.cnf leaves [mysqld] as the current group, so [client] is written again after it;
    // without that, user=admin would land in the server's group.
    QTest::newRow("an include ends in another group; the outer group goes on")
        << Files{{"my.cnf", "[client]\n!include %D/server.cnf\nuser=admin\n"}, {"server.cnf", "[mysqld]\nport=1\n"}}
        << "[client]\n[mysqld]\nport=1\n[client]\nuser=admin\n" << "";
    QTest::newRow("a folder's *.cnf files, by name")
        << Files{{"my.cnf", "!includedir %D/conf.d\n"}, {"conf.d/b.cnf", "[client]\nport=2\n"},
                 {"conf.d/a.cnf", "[client]\nport=1\n"}, {"conf.d/c.txt", "[client]\nport=3\n"}}
        << "[client]\nport=1\n[client]\nport=2\n" << "";
    // The first [client] is my.cnf's and the second other.cnf's. The include back to my.cnf is
    // skipped with a warning, and the third header restores the outer group once other.cnf ends.
    QTest::newRow("two files including each other")
        << Files{{"my.cnf", "[client]\n!include %D/other.cnf\n"}, {"other.cnf", "[client]\n!include %D/my.cnf\n"}}
        << "[client]\n[client]\n[client]\n" << "includes itself";
    // judged() gives mode 0666 to the name open.cnf alone, so renaming the file here would lose
    // the case. Its plugin-dir must not reach the library.
    QTest::newRow("world-writable include") << Files{{"my.cnf", "[client]\n!include %D/open.cnf\n"}, {"open.cnf", "[client]\nplugin-dir=/tmp\n"}}
                                            << "[client]\n" << "other users may write";
    // Only a warning: reading goes on after the include. No second [client] is expected, as
    // nothing came between.
    QTest::newRow("missing include") << Files{{"my.cnf", "[client]\n!include %D/none.cnf\nuser=a\n"}}
                                     << "[client]\nuser=a\n" << "cannot read the included option file";
    QTest::newRow("login methods stay the program's")
        << Files{{"my.cnf", "[client-mariadb]\nrestricted_auth=dialog\n[mysqld]\nlocal-infile=1\n"}}
        << "[client-mariadb]\n[mysqld]\nlocal-infile=1\n" << "restricted_auth is ignored";
    // The program's own options go to its command line (programGroup in
    // tst_command_line_parse), not to the library.
    QTest::newRow("known option in the program's group, '_' for '-'")
        << Files{{"my.cnf", "[check-database]\nconnect_timeout=5\nloose-anything=1\nquick\n"}}
        << "[check-database]\nconnect-timeout=5\n" << "";
    // mariadb-check's groups are the program's: the library reads their host
    // and user, the program their socket and options.
    QTest::newRow("mariadb-check's groups")
        << Files{{"my.cnf", "[mysqlcheck]\nhost=db1\nsocket=/run/db1.sock\nauto_repair\n[mariadb-check]\nuser=checker\n"
                            "[mysqlcheck_x]\nuser=other\n"}}
        << "[check-database]\nhost=db1\n[check-database]\nuser=checker\n[mysqlcheck_x]\nuser=other\n" << "";
    // The library would read a number with atoi: 3306 for a word, another
    // server for a port that wraps.
    QTest::newRow("a port that is a word") << Files{{"my.cnf", "[client]\nport=abc\n"}} << ""
                                           << "line 2: port: 'abc' is not a number from 0 to 65535";
    // atoi would stop at the 'x' and quietly connect to 3711.
    QTest::newRow("a port with letters after it") << Files{{"my.cnf", "[client]\nport=3711x\n"}} << ""
                                                  << "line 2: port: '3711x' is not a number";
    // Cut to 16 bits, 69248 becomes 69248 - 65536 = 3712, a valid port of perhaps another server.
    QTest::newRow("a port beyond the range") << Files{{"my.cnf", "[client]\nport = 69248\n"}} << ""
                                             << "line 2: port: '69248' is not a number";
    QTest::newRow("a bad port in the program's group")
        << Files{{"my.cnf", "[client]\nport=3712\n[check-database]\nport=abc\n"}} << "" << "line 4: port: 'abc'";
    // The suffixes are worked out before the library sees them: 16M is 16 * 1024 * 1024 = 16777216
    // and 16k is 16 * 1024 = 16384. Quotes go, and '_' becomes '-' in the names.
    QTest::newRow("a size with the clients' suffix")
        << Files{{"my.cnf", "[client]\nmax_allowed_packet=16M\nnet-buffer-length=\"16k\"\n"}}
        << "[client]\nmax-allowed-packet=16777216\nnet-buffer-length=16384\n" << "";
    QTest::newRow("a size of another unit") << Files{{"my.cnf", "[client]\nmax_allowed_packet=16MB\n"}} << ""
                                            << "max_allowed_packet: '16MB' is not a number from 1024 to 1073741824";
    // The same value is refused under [client]; here it passes through unchanged and without a
    // warning.
    QTest::newRow("another program's group is its own") << Files{{"my.cnf", "[mysqld]\nport=abc\n"}}
                                                        << "[mysqld]\nport=abc\n" << "";
    QTest::newRow("an unknown directive") << Files{{"my.cnf", "!exec /bin/sh\n"}} << "" << "line 1 is not an option file line";
    QTest::newRow("a group without its bracket") << Files{{"my.cnf", "[client\n"}} << "" << "closing ']'";
    QTest::newRow("a line of 5000 characters")
        << Files{{"my.cnf", "[client]\npassword=" + QByteArray(5000, 'x') + "\n"}} << "" << "line 2 is not an option file line: longer";
    // The length is given because a plain literal would end at the NUL. The 17 bytes are 9 for the
    // group line, 6 for "user=a", the NUL and the 'b', so the last line has no line feed.
    QTest::newRow("a NUL byte") << Files{{"my.cnf", QByteArray("[client]\nuser=a\0b\n", 17)}} << "" << "NUL";
    // With no my.cnf in the row, judged() lists the folder conf.d itself; the empty file only
    // makes that folder exist.
    QTest::newRow("a folder given as the file") << Files{{"conf.d/x.cnf", ""}} << "" << "not a regular file";
}

void TestOptionFiles::judged()
{
    QFETCH(Files, files);
    QFETCH(QString, text);
    QFETCH(QString, problem);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Chosen by name after the loop, because the map is sorted: conf.d/a.cnf comes before my.cnf.
    QString listed;
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QString path = dir.filePath(file.key());
        // Names such as conf.d/b.cnf need their folder first, as QFile creates none.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The replacement works on a copy, since replace() changes the array it is called on.
        out.write(QByteArray(file.value()).replace("%D", QFile::encodeName(dir.path())));
        // Closing flushes the text before it is read back. The mode is set explicitly afterwards,
        // because the one from open() depends on the umask.
        out.close();
        ::chmod(QFile::encodeName(path).constData(), file.key() == "open.cnf" ? 0666 : 0600);
    }
    // The listed file: my.cnf where there is one, else the folder of the first.
    listed = files.contains("my.cnf") ? dir.filePath("my.cnf") : QFileInfo(dir.filePath(files.firstKey())).path();

    try {
        // absent.cnf is never created: a listed file that does not exist must bring neither a
        // warning nor a refusal, unlike a missing include.
        const db::OptionFiles read = db::readOptionFiles({listed.toStdString(), dir.filePath("absent.cnf").toStdString()});
        QVERIFY2(!text.isEmpty(), "refused nothing");
        QCOMPARE(QString::fromStdString(read.text), text);
        if (problem.isEmpty()) {
            QCOMPARE(read.warnings.size(), std::size_t(0));
        } else {
            // A mismatch returns from the test here, so warnings[0] below is read only when it
            // exists.
            QCOMPARE(read.warnings.size(), std::size_t(1));
            QVERIFY2(QString::fromStdString(read.warnings[0]).contains(problem), read.warnings[0].c_str());
        }
    } catch (const db::OptionFileError &error) {
        QVERIFY2(text.isEmpty(), error.what());
        QVERIFY2(QString(error.what()).contains(problem), error.what());
        QVERIFY2(QString(error.what()).contains(dir.path()), error.what()); // names the file
    }
}

void TestOptionFiles::transportIsTheProgramsToApply_data()
{
    using Protocol = db::ConnectionSettings::Protocol;
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("typed"); // the command line gave --protocol=socket and -S /typed.sock
    QTest::addColumn<QString>("text"); // left for the library
    QTest::addColumn<QString>("socket");
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("ca");

    // ssl-ca alone sets the authority's file but leaves tls off.
    QTest::newRow("taken out of the library's text")
        << QByteArray("[client]\nuser=u\nsocket=/file.sock\nprotocol=tcp\nssl-ca=/ca.pem\n") << false
        << "[client]\nuser=u\n" << "/file.sock" << Protocol::Tcp << false << "/ca.pem";
    // The file's socket and protocol leave the library's text even though neither is applied.
    QTest::newRow("what the user typed wins")
        << QByteArray("[client]\nsocket=/file.sock\nprotocol=tcp\n") << true << "[client]\n" << "/typed.sock"
        << Protocol::Socket << false << "";
    // Later groups override earlier ones, so /b.pem replaces /a.pem. The number 2 is accepted for
    // the socket protocol, and "loose-" and '_' do not hide an option.
    QTest::newRow("the last one given, quotes off")
        << QByteArray("[client]\nprotocol=socket\nssl_ca='/a.pem'\n[check-database]\nprotocol=2\nloose-ssl-ca=\"/b.pem\"\n")
        << false << "[client]\n[check-database]\n" << "" << Protocol::Socket << false << "/b.pem";
    // Applied in order: ssl turns it on, skip-ssl off, and ssl=ON in the later group on again.
    QTest::newRow("switches on and off") << QByteArray("[client]\nssl\nskip-ssl\n[client-mariadb]\nssl=ON\n") << false
                                         << "[client]\n[client-mariadb]\n" << "" << Protocol::Default << true << "";
    QTest::newRow("other programs' groups are theirs")
        << QByteArray("[mysqld]\nsocket=/server.sock\nssl\n") << false << "[mysqld]\nsocket=/server.sock\nssl\n" << ""
        << Protocol::Default << false << "";
    // For a refused row the columns after the text are fillers; the test returns before comparing
    // them.
    QTest::newRow("a protocol this program does not speak") << QByteArray("[client]\nprotocol=memory\n") << false
                                                            << "" << "" << Protocol::Default << false << "";
    QTest::newRow("a switch neither on nor off") << QByteArray("[client]\nssl=maybe\n") << false << "" << ""
                                                 << Protocol::Default << false << "";
}

void TestOptionFiles::transportIsTheProgramsToApply()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, typed);
    QFETCH(QString, text);
    QFETCH(QString, socket);
    QFETCH(db::ConnectionSettings::Protocol, protocol);
    QFETCH(bool, tls);
    QFETCH(QString, ca);
    QTemporaryDir dir;
    QFile out(dir.filePath("my.cnf"));
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    out.close();

    db::ConnectionSettings settings;
    // Set before fillIn(), which must leave alone what the settings already hold.
    if (typed) {
        settings.protocol = db::ConnectionSettings::Protocol::Socket;
        settings.socket = "/typed.sock";
    }
    try {
        // Reading and filling in share the try block, so a refusal from either step counts.
        db::readOptionFiles({out.fileName().toStdString()}).fillIn(settings);
        QVERIFY2(!text.isEmpty(), "refused nothing");
    } catch (const db::OptionFileError &error) {
        QVERIFY2(text.isEmpty(), error.what());
        QVERIFY2(QString(error.what()).contains("line 2"), error.what());
        return;
    }
    // "none" matches no row's text, so an optionText left unset fails instead of passing as empty.
    QCOMPARE(QString::fromStdString(settings.optionText.value_or("none")), text);
    QCOMPARE(QString::fromStdString(settings.socket), socket);
    QCOMPARE(settings.protocol, protocol);
    QCOMPARE(settings.tls.enabled, tls);
    QCOMPARE(QString::fromStdString(settings.tls.ca), ca);
}

QTEST_MAIN(TestOptionFiles)
#include "tst_option_files.moc"
