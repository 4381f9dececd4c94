// A run over several servers (--server, --servers-file) on three real
// servers, one of them stopped: the others are done in full, each table's
// answer names its server in the text, the JSON and the metrics, the
// stopped one is an error and the run's exit status says so; the metrics
// are per server, and a server's last success outlives a run that failed
// there. A servers file that others may write is refused.
#include "support/program.h"
#include "support/sandbox_server.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>

namespace {

const std::string Password = SandboxServer::freshPassword();

} // namespace

class TestServers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void eachServerInTurnTheUnreachableOneAnError();
    void aServersLastSuccessOutlivesAFailedRun();
    void aServersFileWithCommentsAndBlankLines();
    void aServersFileOthersMayWriteIsRefused();

private:
    QString address(int index) const { return QString("127.0.0.1:%1").arg(servers[index]->port()); }
    // Logs in as checker with the password file, to no host in particular.
    QStringList login() const
    {
        return {"--defaults-file=" + home.path() + "/password.cnf", "--protocol=TCP", "-u", "checker"};
    }
    QString writeServersFile(const QByteArray &text, QFile::Permissions permissions);
    // The samples of a metrics file, by name and labels.
    static QMap<QString, QString> samplesOf(const QString &path);

    std::array<std::unique_ptr<SandboxServer>, 3> servers;
    QTemporaryDir home;
};

void TestServers::initTestCase()
{
    QVERIFY(home.isValid());
    writePasswordFile(home.path(), Password);
    for (auto &server : servers) {
        server = std::make_unique<SandboxServer>();
        QVERIFY_THROWS_NO_EXCEPTION(server->start());
        server->sql("CREATE DATABASE toko; USE toko; CREATE TABLE a (id INT PRIMARY KEY) ENGINE=InnoDB;"
                    "CREATE USER checker@'127.0.0.1' IDENTIFIED BY '" + Password + "';"
                    "GRANT ALL ON *.* TO checker@'127.0.0.1'");
    }
    // The third one's table answers with an error.
    servers[2]->sql("USE toko; CREATE TABLE rusak (id INT PRIMARY KEY, v VARCHAR(40), KEY (v)) ENGINE=MyISAM;"
                    "INSERT INTO rusak SELECT seq, CONCAT('v', seq) FROM seq_1_to_1000; FLUSH TABLES rusak");
    QVERIFY(QFile::resize(servers[2]->dataDir() + "/toko/rusak.MYI", 1024));
    servers[1]->stop();
}

QString TestServers::writeServersFile(const QByteArray &text, QFile::Permissions permissions)
{
    QFile file(home.filePath("servers"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return {};
    file.close();
    file.setPermissions(permissions);
    return file.fileName();
}

void TestServers::eachServerInTurnTheUnreachableOneAnError()
{
    const QString metrics = home.filePath("fleet.prom");
    const Finished finished = runProgram(login() + QStringList{"--check", "--json", "--metrics-file", metrics,
                                                               "--server", address(0), "--server", address(1),
                                                               "--server", address(2), "toko"},
                                         programEnvironment(home.path()));
    QCOMPARE(finished.exitCode, 2);
    QVERIFY2(finished.err.contains("check-database: " + address(1) + ": cannot connect: "), qPrintable(finished.err));
    // Each table of the two others, named by its server, in the order given;
    // the unreachable one an object of its own.
    QStringList answered;
    for (const QString &line : finished.out.split('\n', Qt::SkipEmptyParts))
        if (!line.contains("\"summary\""))
            answered << line.section("\"server\":\"", 1).section('"', 0, 0) + " "
                            + line.section(line.contains("\"rows\"") ? "\"table\":\"" : "\"verdict\":\"", 1)
                                  .section('"', 0, 0);
    QCOMPARE(answered, (QStringList{address(0) + " a", address(1) + " failed", address(2) + " a",
                                    address(2) + " rusak"}));
    QVERIFY(finished.out.contains("\"exit_code\":2"));
    // Each server's own series.
    const QMap<QString, QString> samples = samplesOf(metrics);
    const QString exitCode = R"(check_database_exit_code{operation="check",server="%1"})";
    QCOMPARE(samples.value(exitCode.arg(address(0))), QString("0"));
    QCOMPARE(samples.value(exitCode.arg(address(1))), QString("2"));
    QCOMPARE(samples.value(exitCode.arg(address(2))), QString("3"));
    QCOMPARE(samples.value(QString(R"(check_database_not_done{operation="check",server="%1"})").arg(address(1))),
             QString("1"));
    QCOMPARE(samples.value(QString(R"(check_database_tables{operation="check",server="%1",outcome="ok"})")
                               .arg(address(2))),
             QString("1"));
    QCOMPARE(samples.value(QString(R"(check_database_table_error{operation="check",server="%1",database="toko",)"
                                   R"(table="rusak"})")
                               .arg(address(2))),
             QString("1"));
    const QString lastSuccess = R"(check_database_last_success_timestamp_seconds{operation="check",server="%1"})";
    QVERIFY(samples.contains(lastSuccess.arg(address(0))));
    QVERIFY(!samples.contains(lastSuccess.arg(address(1))));
    QVERIFY(!samples.contains(lastSuccess.arg(address(2))));
}

QMap<QString, QString> TestServers::samplesOf(const QString &path)
{
    QFile file(path);
    QMap<QString, QString> samples;
    if (file.open(QIODevice::ReadOnly))
        for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
            if (!line.startsWith('#'))
                samples[line.section(' ', 0, 0)] = line.section(' ', 1);
    return samples;
}

void TestServers::aServersLastSuccessOutlivesAFailedRun()
{
    const QString metrics = home.filePath("last.prom");
    const QString lastSuccess =
        QString(R"(check_database_last_success_timestamp_seconds{operation="check",server="%1"})").arg(address(0));
    QCOMPARE(runProgram(login() + QStringList{"--check", "--metrics-file", metrics, "--server", address(0), "toko"},
                        programEnvironment(home.path()))
                 .exitCode,
             0);
    const QString succeeded = samplesOf(metrics).value(lastSuccess);
    QVERIFY(!succeeded.isEmpty());
    // A database that is not there: the run fails on the server, and its
    // last success stays as it was.
    QCOMPARE(runProgram(login() + QStringList{"--check", "--metrics-file", metrics, "--server", address(0), "tiada"},
                        programEnvironment(home.path()))
                 .exitCode,
             2);
    const QMap<QString, QString> samples = samplesOf(metrics);
    QCOMPARE(samples.value(QString(R"(check_database_exit_code{operation="check",server="%1"})").arg(address(0))),
             QString("2"));
    QCOMPARE(samples.value(lastSuccess), succeeded);
}

void TestServers::aServersFileWithCommentsAndBlankLines()
{
    const QString file = writeServersFile("# the shop's servers\n\n  " + address(0).toUtf8() + "\n# " + address(1).toUtf8()
                                              + " is away\n" + address(2).toUtf8() + "\n",
                                          QFile::ReadOwner | QFile::WriteOwner);
    const Finished finished = runProgram(login() + QStringList{"--check", "--servers-file", file, "toko"},
                                         programEnvironment(home.path()));
    QCOMPARE(finished.exitCode, 3); // the damaged table; both servers reached
    QCOMPARE(finished.out.section('\n', 0, 2), QString("Server " + address(0) + "\nMelakukan Cek Table a\nOK"));
    QVERIFY2(finished.out.contains("Server " + address(2) + "\nMelakukan Cek Table a\nOK\nMelakukan Cek Table rusak\n"),
             qPrintable(finished.out));
}

void TestServers::aServersFileOthersMayWriteIsRefused()
{
    const QString file = writeServersFile(address(0).toUtf8() + "\n", QFile::ReadOwner | QFile::WriteOwner
                                                                        | QFile::ReadOther | QFile::WriteOther);
    const Finished finished = runProgram(login() + QStringList{"--check", "--servers-file", file, "toko"},
                                         programEnvironment(home.path()));
    QCOMPARE(finished.exitCode, 1);
    QVERIFY2(finished.err.contains("the servers file '" + file + "' is refused: other users may write to it"),
             qPrintable(finished.err));
    QCOMPARE(finished.out, QString()); // no server was run on
}

QTEST_MAIN(TestServers)
#include "tst_servers.moc"
