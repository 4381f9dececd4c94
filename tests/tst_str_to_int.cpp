/*
 * Checks the conversion of text to int with two data tables: texts paired with the value they must
 * give, and texts that must throw ConversionError. Both cover signs, blanks, decimal and the hex
 * prefixes $, x and 0x, and many refused texts lie just outside an accepted form or range.
 */
#include "core/str_to_int.h"

#include <QTest>

class TestStrToInt : public QObject {
    Q_OBJECT
private slots:
    void converts_data();
    void converts();
    void refuses_data();
    void refuses();
};

void TestStrToInt::converts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("port") << "3307" << 3307;
    QTest::newRow("leading blanks") << "   42" << 42;
    QTest::newRow("plus") << "+17" << 17;
    QTest::newRow("minus") << "-17" << -17;
    QTest::newRow("blanks then sign") << "  -5" << -5;
    QTest::newRow("leading zeros") << "000000000000000123" << 123;
    QTest::newRow("max") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 alone does not fit an int.
    QTest::newRow("min") << "-2147483648" << int(-2147483647 - 1);
    QTest::newRow("dollar hex") << "$CEA" << 3306;
    QTest::newRow("x hex") << "xcea" << 3306;
    QTest::newRow("X hex") << "XCeA" << 3306;
    QTest::newRow("0x hex") << "0x10" << 16;
    QTest::newRow("0X hex") << "0XfF" << 255;
    QTest::newRow("negative hex") << "-$10" << -16;
    // Hex fills the 32 bits as they are, so eight F digits read as -1 instead of overflowing.
    QTest::newRow("hex all ones is -1") << "$FFFFFFFF" << -1;
    QTest::newRow("hex high bit") << "$80000000" << int(-2147483647 - 1);
    QTest::newRow("hex with leading zeros") << "$0000000000FF" << 255;
    // The sign applies after the hex is read: -(-1) is 1.
    QTest::newRow("negated hex all ones") << "-$FFFFFFFF" << 1;
}

void TestStrToInt::converts()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(strToInt(text.toStdString()), value);
}

void TestStrToInt::refuses_data()
{
    QTest::addColumn<QString>("text");
    // Blanks may lead but not trail, a tab is no blank, and $100000000 needs a 33rd bit.
    for (const char *text : {"", "   ", "abc", "12a", "3306 ", "\t1", "+", "-", "+-1", "--1", "1.5", "1e3",
                             "2147483648", "-2147483649", "99999999999999999999", "$", "0x", "x", "$G",
                             "$100000000", "0x1FFFFFFFF", "00x1", "0 x1", "$-1", "١٢", "3306\n"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

void TestStrToInt::refuses()
{
    QFETCH(QString, text);
    const std::string utf8 = text.toStdString();
    try {
        strToInt(utf8);
        QFAIL("no ConversionError");
    } catch (const ConversionError &error) {
        // The message quotes the text whole, even a trailing newline.
        QCOMPARE(QString::fromUtf8(error.what()), "'" + text + "' is not a valid integer value");
    }
}

QTEST_APPLESS_MAIN(TestStrToInt)
#include "tst_str_to_int.moc"
